#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

// The worker threads behind ThreadRuntime::concurrentPerform. A call runs its
// iterations on the calling thread and on up to width − 1 workers at once and
// returns when every iteration has returned. Workers are started on demand and
// then kept, idle, for later calls: a call costs no thread start once the pool
// has grown to the widths callers ask for.
//
// The width is not bounded by the number of cores: callers run iterations that
// mostly wait (on another app's answer, with a time-out), so a width of 16 on
// a 4-core machine still finishes in about one time-out. The pool holds at
// most maxWorkers threads; helpers that find no worker free are simply not
// started, and the caller and the workers it has run the remaining iterations.
// A call that finds the pool busy (calls from several threads, or a call
// inside an iteration) therefore still finishes: no iteration waits for a
// worker.
//
// Helpers are not free: on a busy machine a woken worker may wait a
// scheduler slice for a core, and an iteration it has claimed holds the call
// up that long. So a call wakes one worker, the lookout, which watches the
// caller's pace: when the caller is still inside its first iteration after
// lookoutDelay, or the iterations left would keep it alone for longer than
// soloBudget, the lookout claims iterations and brings every other helper in
// at once; when the caller gets through them quickly, nobody else joins.
// A call whose count is only known after a preparation on the caller
// (reading what the iterations work on) wakes its lookout before the
// preparation, so the lookout is already up when the iterations start and
// its short delay measures their pace, not its own wake-up.
//
// A wide call's helpers start together. Each worker is handed its job
// before it is woken, so none of them queues on the pool's lock to find its
// work, and all the idle workers but one sleep on one shared word that a
// single broadcast wakes: releasing them one by one lets the first ones
// woken preempt the waker on a busy machine, and the last ones then start
// milliseconds late. The one that sleeps alone is the next lookout, woken
// without disturbing the others.
class ConcurrentWorkers {
  public:
    static constexpr std::size_t defaultMaxWorkers = 64;
    static constexpr std::chrono::microseconds lookoutDelay{30};
    static constexpr std::chrono::microseconds soloBudget{400};

    explicit ConcurrentWorkers(std::size_t maxWorkers = defaultMaxWorkers);
    // Joins every worker; no call may still be running.
    ~ConcurrentWorkers();

    ConcurrentWorkers(const ConcurrentWorkers&) = delete;
    ConcurrentWorkers& operator=(const ConcurrentWorkers&) = delete;

    void perform(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& body);
    // perform() with the count that prepare(), run first on the calling
    // thread, returns; the iterations may read what it wrote. The lookout is
    // woken before prepare() runs (when the lone sleeper is idle), so that
    // its wake-up overlaps the preparation instead of delaying the helpers;
    // it watches the caller's pace from the moment the iterations start. A
    // prepare() that throws runs no iteration, and its exception leaves the
    // call.
    void perform(std::size_t width, const std::function<std::size_t()>& prepare,
                 const std::function<void(std::size_t)>& body);

    // Threads started so far (they outlive the calls that started them).
    std::size_t workerCount() const;

  private:
    struct Job;
    // One helper's share of a job: whether it is the lookout, and how many
    // helpers it brings in once the iterations prove slow.
    struct Offer {
        std::shared_ptr<Job> job{};
        bool lookout = false;
    };
    struct Worker;
    // The idle workers that an offer handed out under the lock must wake.
    struct Wakes {
        Worker* solo = nullptr;
        bool crowd = false;
    };

    // Offers the lookout and sets the helpers it brings in later; how many
    // helpers take part, the lookout included. With soloOnly, none unless
    // the worker that sleeps alone is idle.
    std::size_t offer(const std::shared_ptr<Job>& job, std::size_t helpers, bool soloOnly = false);
    // Starts threads so that up to `helpers` workers are free or on their
    // way back; how many can take part. Needs mutex_.
    std::size_t reserveLocked(std::size_t helpers);
    // Sets how many helpers the lookout of a job offered before its count
    // was known brings in.
    void deferHelpers(const std::shared_ptr<Job>& job, std::size_t helpers);
    void offerDeferred(const std::shared_ptr<Job>& job);
    // Runs the caller's share of the iterations and waits for the rest.
    void finish(const std::shared_ptr<Job>& job);
    // Hands an offer to an idle worker, the lone sleeper first, or queues it
    // for the next worker to come back. Needs mutex_.
    void placeLocked(Offer offer, Wakes& wakes);
    void wake(const Wakes& wakes);
    // Sleeps until the worker is handed an offer; an offer without a job
    // means stop. Called with mutex_ held, returns with it released.
    Offer waitForOffer(Worker& self, std::unique_lock<std::mutex>& lock);
    void workerLoop(Worker& self);
    void run(const Offer& taken);

    const std::size_t maxWorkers_;
    mutable std::mutex mutex_;
    std::deque<Offer> offers_;  // offers no idle worker was there to take
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    Worker* solo_ = nullptr;                    // the idle worker that sleeps alone, if any
    std::vector<Worker*> crowd_;                // the other idle workers
    std::atomic<std::uint32_t> crowdWakes_{0};  // the word the crowd sleeps on
    std::size_t returning_ = 0;                 // helpers of returned calls, not back in the pool yet
    bool stopping_ = false;
};

}  // namespace orvane
