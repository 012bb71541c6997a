#include "platform/runtime/VirtualRuntime.h"

#include <utility>

#include "core/common/Check.h"
#include "platform/runtime/RuntimeTimer.h"
#include "platform/runtime/VirtualBlockingQueue.h"
#include "platform/runtime/VirtualQueue.h"
#include "platform/runtime/VirtualScheduler.h"
#include "platform/runtime/VirtualThread.h"

namespace orvane {

VirtualRuntime::VirtualRuntime() : VirtualRuntime(Options{}) {}

VirtualRuntime::VirtualRuntime(Options options)
    : scheduler_(std::make_shared<VirtualScheduler>(options.startMonotonicNs, options.startWallMs)),
      mainQueue_(std::make_shared<VirtualQueue>(scheduler_, "main", QualityOfService::userInteractive)) {}

VirtualRuntime::~VirtualRuntime() { scheduler_->shutdown(); }

const Clock& VirtualRuntime::clock() const { return scheduler_->clock(); }

std::shared_ptr<SerialQueue> VirtualRuntime::mainQueue() { return mainQueue_; }

std::shared_ptr<SerialQueue> VirtualRuntime::makeQueue(std::string label, QualityOfService qos) {
    return std::make_shared<VirtualQueue>(scheduler_, std::move(label), qos);
}

std::shared_ptr<BlockingQueue> VirtualRuntime::makeBlockingQueue(std::string label, QualityOfService qos) {
    return std::make_shared<VirtualBlockingQueue>(scheduler_, std::move(label), qos);
}

std::shared_ptr<TimerSource> VirtualRuntime::makeTimer(std::shared_ptr<SerialQueue> queue) {
    ORVANE_CHECK(queue) << "makeTimer() needs a queue";
    return std::make_shared<RuntimeTimer>(std::move(queue), scheduler_);
}

std::unique_ptr<RuntimeThread> VirtualRuntime::startThread(std::string name, std::function<void()> body) {
    return std::make_unique<VirtualThreadHandle>(scheduler_, scheduler_->startThread(std::move(name), std::move(body)));
}

std::shared_ptr<ThreadSignal> VirtualRuntime::makeSignal() { return std::make_shared<VirtualSignal>(scheduler_); }

void VirtualRuntime::concurrentPerform(std::size_t count, std::size_t /*width*/,
                                       const std::function<void(std::size_t index)>& body) {
    ORVANE_CHECK(body) << "concurrentPerform() needs a body";
    for (std::size_t index = 0; index < count; ++index) body(index);
}

std::size_t VirtualRuntime::runUntilIdle() { return scheduler_->runUntilIdle(); }

std::size_t VirtualRuntime::advance(std::chrono::nanoseconds duration) { return scheduler_->advance(duration); }

void VirtualRuntime::setWallMs(int64_t wallMs) { scheduler_->setWallMs(wallMs); }

}  // namespace orvane
