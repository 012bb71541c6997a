#include "platform/runtime/VirtualBlockingQueue.h"

#include <utility>

#include "core/common/Check.h"
#include "platform/runtime/CurrentQueues.h"
#include "platform/runtime/VirtualScheduler.h"

namespace orvane {

VirtualBlockingQueue::VirtualBlockingQueue(std::shared_ptr<VirtualScheduler> scheduler, std::string label,
                                           QualityOfService qos)
    : scheduler_(std::move(scheduler)), label_(std::move(label)), qos_(qos), lane_(scheduler_->makeLane(label_)) {}

VirtualBlockingQueue::~VirtualBlockingQueue() { scheduler_->release(*lane_); }

void VirtualBlockingQueue::async(Task task) { scheduler_->post(lane_, std::move(task)); }

void VirtualBlockingQueue::asyncAfter(std::chrono::nanoseconds delay, Task task) {
    postAfter(*scheduler_, shared_from_this(), delay, std::move(task));
}

bool VirtualBlockingQueue::isCurrent() const { return CurrentQueues::contains(lane_.get()); }

bool VirtualBlockingQueue::sleepFor(std::chrono::nanoseconds duration) {
    ORVANE_CHECK(isCurrent()) << "sleepFor() on blocking queue '" << label_ << "' from outside its tasks";
    // The handle may be dropped while its task sleeps; the scheduler may not.
    const auto scheduler = scheduler_;
    return scheduler->wait(nullptr, deadlineAfter(scheduler->clock(), duration)) != WaitResult::stopped;
}

void VirtualBlockingQueue::runSync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    scheduler_->runSync(*lane_, task);
}

}  // namespace orvane
