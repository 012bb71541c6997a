#include "platform/runtime/ThreadRuntime.h"

#include <utility>

#include "core/common/Check.h"
#include "platform/runtime/ConcurrentWorkers.h"
#include "platform/runtime/CondVarSignal.h"
#include "platform/runtime/DeadlineThread.h"
#include "platform/runtime/OsThread.h"
#include "platform/runtime/RuntimeTimer.h"
#include "platform/runtime/ThreadBlockingQueue.h"
#include "platform/runtime/ThreadQueue.h"
#include "platform/runtime/ThreadQueueRegistry.h"

namespace orvane {

ThreadRuntime::ThreadRuntime() : ThreadRuntime(StrandPool::Params{}) {}

ThreadRuntime::ThreadRuntime(StrandPool::Params pool)
    : deadlines_(std::make_shared<DeadlineThread>()),
      queues_(std::make_shared<ThreadQueueRegistry>(pool)),
      mainQueue_(makeQueue("main", QualityOfService::userInteractive)),
      workers_(std::make_unique<ConcurrentWorkers>()) {}

// Waits end first so that blocking tasks return; deadlines stop next so that
// nothing is posted to queues being stopped.
ThreadRuntime::~ThreadRuntime() {
    stop_.request_stop();
    deadlines_->stop();
    queues_->shutdown();
}

size_t ThreadRuntime::poolThreadCount() const { return queues_->poolThreadCount(); }

const Clock& ThreadRuntime::clock() const { return deadlines_->clock(); }

std::shared_ptr<SerialQueue> ThreadRuntime::mainQueue() { return mainQueue_; }

std::shared_ptr<SerialQueue> ThreadRuntime::makeQueue(std::string label, QualityOfService qos) {
    auto worker = queues_->start(label, CurrentQueues::Kind::ordinary);
    return std::make_shared<ThreadQueue>(std::move(worker), deadlines_, std::move(label), qos);
}

std::shared_ptr<BlockingQueue> ThreadRuntime::makeBlockingQueue(std::string label, QualityOfService qos) {
    auto worker = queues_->start(label, CurrentQueues::Kind::blocking);
    auto queue = std::make_shared<ThreadQueue>(std::move(worker), deadlines_, std::move(label), qos);
    return std::make_shared<ThreadBlockingQueue>(std::move(queue), stop_.get_token());
}

std::shared_ptr<TimerSource> ThreadRuntime::makeTimer(std::shared_ptr<SerialQueue> queue) {
    ORVANE_CHECK(queue) << "makeTimer() needs a queue";
    return std::make_shared<RuntimeTimer>(std::move(queue), deadlines_);
}

std::unique_ptr<RuntimeThread> ThreadRuntime::startThread(std::string name, std::function<void()> body) {
    return std::make_unique<OsThread>(std::move(name), std::move(body));
}

std::shared_ptr<ThreadSignal> ThreadRuntime::makeSignal() { return std::make_shared<CondVarSignal>(stop_.get_token()); }

void ThreadRuntime::concurrentPerform(std::size_t count, std::size_t width,
                                      const std::function<void(std::size_t index)>& body) {
    workers_->perform(count, width, body);
}

void ThreadRuntime::concurrentPerformAfter(std::size_t width, const std::function<std::size_t()>& prepare,
                                           const std::function<void(std::size_t index)>& body) {
    workers_->perform(width, prepare, body);
}

}  // namespace orvane
