#include "platform/runtime/ThreadQueueWorker.h"

#include <utility>

#include "core/common/Check.h"
#include "platform/runtime/CurrentQueues.h"

namespace orvane {

ThreadQueueWorker::ThreadQueueWorker(std::string label, CurrentQueues::Kind kind)
    : label_(std::move(label)), kind_(kind) {
    thread_ = std::thread([this] { run(); });
}

ThreadQueueWorker::~ThreadQueueWorker() {
    stop();
    join();
}

bool ThreadQueueWorker::post(SerialQueue::Task task) {
    std::unique_lock lock(mutex_);
    if (stopping_ || exited_) {
        lock.unlock();
        return false;
    }
    tasks_.push_back(std::move(task));
    changed_.notify_one();
    return true;
}

void ThreadQueueWorker::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_one();
}

void ThreadQueueWorker::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_one();
}

bool ThreadQueueWorker::hasExited() const {
    std::lock_guard lock(mutex_);
    return exited_;
}

void ThreadQueueWorker::join() {
    if (!thread_.joinable()) {
        return;
    }
    ORVANE_CHECK(thread_.get_id() != std::this_thread::get_id())
        << "queue '" << label_ << "' waited for its own thread to end (runtime destroyed from its task?)";
    thread_.join();
}

void ThreadQueueWorker::run() {
    setCurrentThreadName(label_);
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || released_ || !tasks_.empty(); });
        if (stopping_ || tasks_.empty()) {
            break;
        }
        SerialQueue::Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        {
            CurrentQueues::Scope scope(this, kind_);
            task();
        }
        task = nullptr;  // captures are released before the lock is taken again
        lock.lock();
    }
    auto discarded = std::move(tasks_);
    tasks_.clear();
    exited_ = true;
    lock.unlock();
}

}  // namespace orvane
