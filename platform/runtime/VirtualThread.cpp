#include "platform/runtime/VirtualThread.h"

#include <utility>

#include "platform/runtime/VirtualScheduler.h"

namespace orvane {

VirtualThreadHandle::VirtualThreadHandle(std::shared_ptr<VirtualScheduler> scheduler,
                                         std::shared_ptr<VirtualThreadState> state)
    : scheduler_(std::move(scheduler)), state_(std::move(state)) {}

VirtualThreadHandle::~VirtualThreadHandle() { join(); }

const std::string& VirtualThreadHandle::name() const { return state_->name; }

void VirtualThreadHandle::join() { scheduler_->join(*state_); }

VirtualSignal::VirtualSignal(std::shared_ptr<VirtualScheduler> scheduler) : scheduler_(std::move(scheduler)) {}

void VirtualSignal::notify() { scheduler_->notify(*this); }

WaitResult VirtualSignal::wait() { return scheduler_->wait(this, std::nullopt); }

WaitResult VirtualSignal::waitUntil(MonotonicTime deadline) { return scheduler_->wait(this, toMonotonicNs(deadline)); }

WaitResult VirtualSignal::waitFor(std::chrono::nanoseconds timeout) {
    return scheduler_->wait(this, deadlineAfter(scheduler_->clock(), timeout));
}

}  // namespace orvane
