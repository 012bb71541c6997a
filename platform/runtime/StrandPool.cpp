#include "platform/runtime/StrandPool.h"

#include <system_error>
#include <utility>

#include "core/common/Check.h"
#include "core/common/Log.h"
#include "platform/runtime/CurrentQueues.h"
#include "platform/runtime/StrandQueueWorker.h"

namespace orvane {

namespace {
const Logger poolLog{"Runtime"};
}  // namespace

StrandPool::StrandPool(Params params) : params_(params) {
    ORVANE_CHECK(params_.maxThreads > 0 && params_.batchTasks > 0) << "a strand pool needs a thread and a batch";
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this] { run(); });
}

StrandPool::~StrandPool() { shutdown(); }

void StrandPool::schedule(std::shared_ptr<StrandQueueWorker> strand) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    line_.push_back(std::move(strand));
    if (idle_ < line_.size()) growLocked();
    ready_.notify_one();
}

void StrandPool::growLocked() {
    if (threads_.size() >= params_.maxThreads || growFailed_) return;
    try {
        threads_.emplace_back([this] { run(); });
    } catch (const std::system_error& error) {
        // The threads already made carry the work, only with less overlap;
        // the next strand that finds all of them busy tries again.
        growFailed_ = true;
        if (std::exchange(loggedGrowFailure_, true)) return;
        poolLog.warning("the queue pool stays at {} threads: no thread could be made ({})", threads_.size(),
                        error.what());
    }
}

size_t StrandPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void StrandPool::shutdown() {
    std::vector<std::thread> threads;
    std::deque<std::shared_ptr<StrandQueueWorker>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
        dropped.swap(line_);
        ready_.notify_all();
    }
    for (auto& thread : threads) {
        ORVANE_CHECK(thread.get_id() != std::this_thread::get_id())
            << "the queue pool was shut down from one of its own tasks (runtime destroyed from a task?)";
        thread.join();
    }
}

void StrandPool::run() {
    setCurrentThreadName("queue-pool");
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        ready_.wait(lock, [&] { return stopping_ || !line_.empty(); });
        --idle_;
        if (stopping_) break;
        auto strand = std::move(line_.front());
        line_.pop_front();
        lock.unlock();
        strand->runBatch();
        strand = nullptr;
        lock.lock();
        // A growth that failed once is tried again after work was done.
        growFailed_ = false;
    }
}

}  // namespace orvane
