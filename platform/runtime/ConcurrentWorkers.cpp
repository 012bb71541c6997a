#include "platform/runtime/ConcurrentWorkers.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "core/common/Check.h"
#include "platform/runtime/CurrentQueues.h"

namespace orvane {

// One call's iterations. Indices are claimed with one atomic increment, so
// each runs exactly once on whichever thread claims it; the caller waits for
// the count of finished iterations, never for a helper to show up.
struct ConcurrentWorkers::Job {
    const std::function<void(std::size_t)>* body;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    // Workers that took this job and are not back in the pool yet, and
    // whether its call has returned; guarded by the pool's mutex.
    std::size_t helpersInside = 0;
    bool returned = false;

    bool hasUnclaimed() const { return next.load(std::memory_order_relaxed) < count; }

    // Runs iterations until none is left to claim.
    void runIterations() {
        std::size_t ran = 0;
        for (std::size_t index = next++; index < count; index = next++) {
            (*body)(index);
            ++ran;
        }
        if (ran == 0) return;
        std::lock_guard lock(mutex);
        done += ran;
        if (done == count) finished.notify_all();
    }
};

ConcurrentWorkers::ConcurrentWorkers(std::size_t maxWorkers) : maxWorkers_(maxWorkers) {}

ConcurrentWorkers::~ConcurrentWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        offers_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void ConcurrentWorkers::perform(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& body) {
    ORVANE_CHECK(body) << "concurrentPerform() needs a body";
    if (count == 0) return;
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    offer(job, std::min(std::max<std::size_t>(width, 1), count) - 1);
    job->runIterations();
    {
        std::unique_lock lock(job->mutex);
        job->finished.wait(lock, [&] { return job->done == job->count; });
    }
    // Offers nobody took are of no use now. The helpers that took one have
    // no iteration left to claim and are on their way back: the call does
    // not wait for them (on a busy machine that costs a scheduler round per
    // helper), but the next call counts them as free, so that it finds them
    // instead of starting threads beside them.
    std::lock_guard pool(mutex_);
    std::erase(offers_, job);
    job->returned = true;
    returning_ += job->helpersInside;
}

std::size_t ConcurrentWorkers::workerCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void ConcurrentWorkers::offer(const std::shared_ptr<Job>& job, std::size_t helpers) {
    if (helpers == 0) return;
    {
        std::lock_guard lock(mutex_);
        const std::size_t available = idle_ + returning_;
        const std::size_t free = available > offers_.size() ? available - offers_.size() : 0;
        const std::size_t room = maxWorkers_ - std::min(maxWorkers_, threads_.size());
        const std::size_t wanted = std::min(room, helpers - std::min(helpers, free));
        std::size_t started = 0;
        // A thread the system refuses (a task limit) only means fewer helpers:
        // the caller runs whatever iterations nobody else claims.
        try {
            for (; started < wanted; ++started) threads_.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error&) {
        }
        helpers = std::min(helpers, free + started);
        for (std::size_t i = 0; i < helpers; ++i) offers_.push_back(job);
    }
    wakeHelpers();
}

void ConcurrentWorkers::wakeHelpers() {
    // Two at a time, and each helper that finds work left wakes two more:
    // the whole width runs within a few wake-ups, while iterations that the
    // caller finishes at once do not pull every idle worker onto a core
    // (on a busy machine each such wake-up costs the caller a wait).
    wake_.notify_one();
    wake_.notify_one();
}

void ConcurrentWorkers::workerLoop() {
    setCurrentThreadName("concurrent");
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        wake_.wait(lock, [&] { return stopping_ || !offers_.empty(); });
        --idle_;
        if (stopping_) return;
        auto job = std::move(offers_.front());
        offers_.pop_front();
        ++job->helpersInside;
        const bool wakeMore = !offers_.empty() && offers_.front()->hasUnclaimed();
        lock.unlock();
        if (wakeMore) wakeHelpers();
        job->runIterations();
        lock.lock();
        --job->helpersInside;
        if (job->returned) --returning_;
        job.reset();
    }
}

}  // namespace orvane
