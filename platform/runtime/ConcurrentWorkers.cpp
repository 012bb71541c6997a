#include "platform/runtime/ConcurrentWorkers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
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

    const std::function<void(std::size_t)>* body = nullptr;
    // The count and the iterations' start are written before `prepared` is
    // set under the mutex; only the lookout can look at the job before.
    std::size_t count = 0;
    Clock::time_point start{};
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> completed{0};  // iterations returned, for the lookout's pace
    std::mutex mutex;
    std::condition_variable changed;  // prepared, or every iteration done
    bool prepared = false;
    std::size_t done = 0;
    // Workers that took this job and are not back in the pool yet, whether
    // its call has returned, and how many helpers its lookout brings in;
    // guarded by the pool's mutex.
    std::size_t helpersInside = 0;
    bool returned = false;
    std::size_t deferredHelpers = 0;

    void publish(std::size_t iterations) {
        {
            std::lock_guard lock(mutex);
            count = iterations;
            start = Clock::now();
            prepared = true;
        }
        changed.notify_all();
    }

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
        if (done == count) changed.notify_all();
    }

    // The lookout's watch: true once helpers are worth their wake-ups (the
    // iterations still unclaimed would keep the caller alone longer than
    // soloBudget at its pace so far, or it has not finished one yet), false
    // when the call ends first.
    bool worthHelping() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return prepared; });
        auto check = start + lookoutDelay;
        while (true) {
            if (changed.wait_until(lock, check, [&] { return done == count; })) return false;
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

// An idle worker: whoever takes it out of the idle lists sets its offer and
// then `handed`, under the pool's lock, and wakes the word it sleeps on.
struct ConcurrentWorkers::Worker {
    std::atomic<std::uint32_t> soloWakes{0};  // the word it sleeps on when alone
    std::atomic<bool> handed{false};
    Offer offer{};
};

ConcurrentWorkers::ConcurrentWorkers(std::size_t maxWorkers) : maxWorkers_(maxWorkers) {}

ConcurrentWorkers::~ConcurrentWorkers() {
    Wakes wakes;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        offers_.clear();
        // Stop offers: no job.
        while (solo_ != nullptr || !crowd_.empty()) placeLocked({}, wakes);
    }
    wake(wakes);
    for (auto& thread : threads_) thread.join();
}

void ConcurrentWorkers::perform(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& body) {
    ORVANE_CHECK(body) << "concurrentPerform() needs a body";
    if (count == 0) return;
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->publish(count);
    offer(job, std::min(std::max<std::size_t>(width, 1), count) - 1);
    finish(job);
}

void ConcurrentWorkers::perform(std::size_t width, const std::function<std::size_t()>& prepare,
                                const std::function<void(std::size_t)>& body) {
    ORVANE_CHECK(body && prepare) << "concurrentPerform() needs a body and a preparation";
    width = std::max<std::size_t>(width, 1);
    auto job = std::make_shared<Job>();
    job->body = &body;
    // The lookout alone now, when the worker that sleeps alone can take it;
    // the other helpers once the count is known. Waking the crowd to hand
    // one of them the lookout would cost more than the early start saves
    // (right after a wide call, its helpers are still on their way back).
    const bool watched = width > 1 && offer(job, 1, true) > 0;
    std::size_t count = 0;
    std::exception_ptr failure;
    try {
        count = prepare();
    } catch (...) {
        failure = std::current_exception();
    }
    const std::size_t helpers = std::min(width, std::max<std::size_t>(count, 1)) - 1;
    if (watched && helpers > 1) deferHelpers(job, helpers - 1);
    // A count of zero sends the lookout back at once.
    job->publish(count);
    if (!watched) offer(job, helpers);
    finish(job);
    if (failure) std::rethrow_exception(failure);
}

void ConcurrentWorkers::finish(const std::shared_ptr<Job>& job) {
    job->runIterations();
    {
        std::unique_lock lock(job->mutex);
        job->changed.wait(lock, [&] { return job->done == job->count; });
    }
    // Offers nobody took are of no use now. The helpers that took one have
    // no iteration left to claim and are on their way back: the call does
    // not wait for them (on a busy machine that costs a scheduler round per
    // helper), but the next call counts them as free, so that it finds them
    // instead of starting threads beside them.
    std::lock_guard pool(mutex_);
    std::erase_if(offers_, [&](const Offer& queued) { return queued.job == job; });
    job->returned = true;
    returning_ += job->helpersInside;
}

std::size_t ConcurrentWorkers::workerCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::size_t ConcurrentWorkers::offer(const std::shared_ptr<Job>& job, std::size_t helpers, bool soloOnly) {
    if (helpers == 0) return 0;
    Wakes wakes;
    {
        std::lock_guard lock(mutex_);
        if (soloOnly && solo_ == nullptr) return 0;
        helpers = reserveLocked(helpers);
        if (helpers == 0) return 0;
        job->deferredHelpers = helpers - 1;
        // One helper, the lookout, is offered now; the others once it joins.
        placeLocked({.job = job, .lookout = true}, wakes);
    }
    wake(wakes);
    return helpers;
}

std::size_t ConcurrentWorkers::reserveLocked(std::size_t helpers) {
    const std::size_t idle = crowd_.size() + (solo_ != nullptr ? 1 : 0);
    const std::size_t available = idle + returning_;
    const std::size_t free = available > offers_.size() ? available - offers_.size() : 0;
    const std::size_t room = maxWorkers_ - std::min(maxWorkers_, threads_.size());
    const std::size_t wanted = std::min(room, helpers - std::min(helpers, free));
    std::size_t started = 0;
    // A thread the system refuses (a task limit) only means fewer helpers:
    // the caller runs whatever iterations nobody else claims. A new
    // thread finds its offer in the queue.
    try {
        for (; started < wanted; ++started) {
            workers_.reserve(workers_.size() + 1);
            auto worker = std::make_unique<Worker>();
            threads_.emplace_back([this, self = worker.get()] { workerLoop(*self); });
            workers_.push_back(std::move(worker));
        }
    } catch (const std::system_error&) {}
    return std::min(helpers, free + started);
}

void ConcurrentWorkers::deferHelpers(const std::shared_ptr<Job>& job, std::size_t helpers) {
    std::lock_guard lock(mutex_);
    job->deferredHelpers = reserveLocked(helpers);
}

void ConcurrentWorkers::offerDeferred(const std::shared_ptr<Job>& job) {
    Wakes wakes;
    {
        std::lock_guard lock(mutex_);
        if (job->returned) return;
        for (std::size_t i = 0; i < job->deferredHelpers; ++i) placeLocked({.job = job}, wakes);
    }
    // Every idle helper at once: iterations that wait on other apps finish
    // in about the slowest one only when they all start together.
    wake(wakes);
}

void ConcurrentWorkers::placeLocked(Offer offer, Wakes& wakes) {
    Worker* worker = solo_;
    if (worker != nullptr) {
        solo_ = nullptr;
        wakes.solo = worker;
    } else if (!crowd_.empty()) {
        worker = crowd_.back();
        crowd_.pop_back();
        wakes.crowd = true;
    } else {
        offers_.push_back(std::move(offer));
        return;
    }
    if (offer.job) ++offer.job->helpersInside;
    worker->offer = std::move(offer);
    worker->handed.store(true, std::memory_order_release);
}

void ConcurrentWorkers::wake(const Wakes& wakes) {
    // One system call wakes the whole crowd; those not handed an offer go
    // back to sleep.
    if (wakes.crowd) {
        crowdWakes_.fetch_add(1, std::memory_order_release);
        crowdWakes_.notify_all();
    }
    if (wakes.solo != nullptr) {
        wakes.solo->soloWakes.fetch_add(1, std::memory_order_release);
        wakes.solo->soloWakes.notify_one();
    }
}

ConcurrentWorkers::Offer ConcurrentWorkers::waitForOffer(Worker& self, std::unique_lock<std::mutex>& lock) {
    const bool alone = solo_ == nullptr;
    if (alone) {
        solo_ = &self;
    } else {
        crowd_.push_back(&self);
    }
    std::atomic<std::uint32_t>& word = alone ? self.soloWakes : crowdWakes_;
    // Read under the lock: an offer handed after it is released moves the
    // word on, so the wait below cannot miss it.
    std::uint32_t seen = word.load(std::memory_order_acquire);
    lock.unlock();
    while (!self.handed.load(std::memory_order_acquire)) {
        word.wait(seen, std::memory_order_acquire);
        seen = word.load(std::memory_order_acquire);
    }
    self.handed.store(false, std::memory_order_relaxed);
    return std::exchange(self.offer, {});
}

void ConcurrentWorkers::workerLoop(Worker& self) {
    setCurrentThreadName("concurrent");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        Offer taken;
        if (!offers_.empty()) {
            taken = std::move(offers_.front());
            offers_.pop_front();
            ++taken.job->helpersInside;
            lock.unlock();
        } else {
            taken = waitForOffer(self, lock);
            if (!taken.job) return;
        }
        run(taken);
        lock.lock();
        --taken.job->helpersInside;
        if (taken.job->returned) --returning_;
    }
}

void ConcurrentWorkers::run(const Offer& taken) {
    // The lookout brings the others only when the iterations are slow
    // enough to be worth it.
    if (taken.lookout && !taken.job->worthHelping()) return;
    if (taken.lookout) offerDeferred(taken.job);
    taken.job->runIterations();
}

}  // namespace orvane
