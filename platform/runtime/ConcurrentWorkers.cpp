#include "platform/runtime/ConcurrentWorkers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/common/Check.h"
#include "platform/runtime/CurrentQueues.h"

namespace orvane {

// One call's iterations. Indices are claimed with one atomic increment, so
// each runs exactly once on whichever thread claims it; the caller waits for
// the count of finished iterations, never for a helper to show up.
struct ConcurrentWorkers::Job {
    using Clock = std::chrono::steady_clock;

    const std::function<void(std::size_t)>* body;
    std::size_t count;
    Clock::time_point start = Clock::now();
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> completed{0};  // iterations returned, for the lookout's pace
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    // Workers that took this job and are not back in the pool yet, and
    // whether its call has returned; guarded by the pool's mutex.
    std::size_t helpersInside = 0;
    bool returned = false;
    // Whether the next helper to take it is the lookout, and the helpers
    // the call wants beside it, offered once it joins; guarded by the pool's
    // mutex.
    bool lookoutWanted = false;
    std::size_t deferredHelpers = 0;

    bool hasUnclaimed() const { return next.load(std::memory_order_relaxed) < count; }

    // Runs iterations until none is left to claim.
    void runIterations() {
        std::size_t ran = 0;
        for (std::size_t index = next++; index < count; index = next++) {
            (*body)(index);
            completed.fetch_add(1, std::memory_order_relaxed);
            ++ran;
        }
        if (ran == 0) return;
        std::lock_guard lock(mutex);
        done += ran;
        if (done == count) finished.notify_all();
    }

    // The lookout's watch: true once helpers are worth their wake-ups (the
    // iterations still unclaimed would keep the caller alone longer than
    // soloBudget at its pace so far, or it has not finished one yet), false
    // when the call ends first.
    bool worthHelping() {
        auto check = start + lookoutDelay;
        std::unique_lock lock(mutex);
        while (true) {
            if (finished.wait_until(lock, check, [&] { return done == count; })) return false;
            const std::size_t claimed = std::min(next.load(std::memory_order_relaxed), count);
            if (claimed == count) return false;
            const std::size_t returned = completed.load(std::memory_order_relaxed);
            if (returned == 0) return true;
            const auto elapsed = Clock::now() - start;
            if (elapsed / returned * (count - claimed) > soloBudget) return true;
            // On pace to finish alone; look again when that pace would have
            // brought it half-way through what is left.
            check = Clock::now() + std::max<Clock::duration>(lookoutDelay, elapsed / returned * (count - claimed) / 2);
        }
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
        if (helpers == 0) return;
        // One helper, the lookout, is offered now; the others once it joins.
        job->lookoutWanted = true;
        job->deferredHelpers = helpers - 1;
        offers_.push_back(job);
    }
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
        const bool lookout = std::exchange(job->lookoutWanted, false);
        const std::size_t deferred = std::exchange(job->deferredHelpers, 0);
        const bool wakeMore = !lookout && !offers_.empty() && offers_.front()->hasUnclaimed();
        lock.unlock();
        if (wakeMore) wakeTwo();
        // The lookout brings the others only when the iterations are slow
        // enough to be worth it.
        if (!lookout || job->worthHelping()) {
            if (deferred > 0) offerDeferred(job, deferred);
            job->runIterations();
        }
        lock.lock();
        --job->helpersInside;
        if (job->returned) --returning_;
        job.reset();
    }
}

void ConcurrentWorkers::offerDeferred(const std::shared_ptr<Job>& job, std::size_t helpers) {
    {
        std::lock_guard lock(mutex_);
        if (job->returned) return;
        for (std::size_t i = 0; i < helpers; ++i) offers_.push_back(job);
    }
    wakeTwo();
}

void ConcurrentWorkers::wakeTwo() {
    // Two at a time, and each helper that finds work left wakes two more:
    // the whole width runs within a few wake-ups, without pulling every
    // idle worker onto a busy machine's cores at once.
    wake_.notify_one();
    wake_.notify_one();
}

}  // namespace orvane
