#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
// soloBudget, the lookout claims iterations and offers the other helpers
// (woken two at a time, each waking two more); when the caller gets through
// them quickly, nobody else joins.
class ConcurrentWorkers {
  public:
    static constexpr std::size_t defaultMaxWorkers = 64;
    static constexpr std::chrono::microseconds lookoutDelay{100};
    static constexpr std::chrono::microseconds soloBudget{400};

    explicit ConcurrentWorkers(std::size_t maxWorkers = defaultMaxWorkers);
    // Joins every worker; no call may still be running.
    ~ConcurrentWorkers();

    ConcurrentWorkers(const ConcurrentWorkers&) = delete;
    ConcurrentWorkers& operator=(const ConcurrentWorkers&) = delete;

    void perform(std::size_t count, std::size_t width, const std::function<void(std::size_t)>& body);

    // Threads started so far (they outlive the calls that started them).
    std::size_t workerCount() const;

  private:
    struct Job;

    void offer(const std::shared_ptr<Job>& job, std::size_t helpers);
    void offerDeferred(const std::shared_ptr<Job>& job, std::size_t helpers);
    void wakeTwo();
    void workerLoop();

    const std::size_t maxWorkers_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> offers_;  // one entry per helper wanted now
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t returning_ = 0;  // helpers of returned calls, not back in the pool yet
    bool stopping_ = false;
};

}  // namespace orvane
