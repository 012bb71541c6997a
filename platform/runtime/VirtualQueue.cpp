#include "platform/runtime/VirtualQueue.h"

#include <utility>

#include "platform/runtime/CurrentQueues.h"
#include "platform/runtime/VirtualScheduler.h"

namespace orvane {

VirtualQueue::VirtualQueue(std::shared_ptr<VirtualScheduler> scheduler, std::string label, QualityOfService qos)
    : scheduler_(std::move(scheduler)), label_(std::move(label)), qos_(qos) {}

void VirtualQueue::async(Task task) { scheduler_->post(shared_from_this(), std::move(task)); }

void VirtualQueue::asyncAfter(std::chrono::nanoseconds delay, Task task) {
    postAfter(*scheduler_, shared_from_this(), delay, std::move(task));
}

bool VirtualQueue::isCurrent() const { return CurrentQueues::contains(this); }

void VirtualQueue::runSync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    scheduler_->runSync(*this, task);
}

}  // namespace orvane
