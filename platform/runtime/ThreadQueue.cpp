#include "platform/runtime/ThreadQueue.h"

#include <utility>

#include "platform/runtime/CurrentQueues.h"

namespace orvane {

ThreadQueue::ThreadQueue(std::shared_ptr<ThreadQueueWorker> worker, std::shared_ptr<DeadlineScheduler> deadlines,
                         std::string label, QualityOfService qos)
    : worker_(std::move(worker)), deadlines_(std::move(deadlines)), label_(std::move(label)), qos_(qos) {}

ThreadQueue::~ThreadQueue() { worker_->release(); }

void ThreadQueue::async(Task task) { worker_->post(std::move(task)); }

void ThreadQueue::asyncAfter(std::chrono::nanoseconds delay, Task task) {
    postAfter(*deadlines_, shared_from_this(), delay, std::move(task));
}

bool ThreadQueue::isCurrent() const { return CurrentQueues::contains(worker_.get()); }

void ThreadQueue::runSync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    worker_->runSync(task);
}

}  // namespace orvane
