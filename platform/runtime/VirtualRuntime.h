#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/runtime/Runtime.h"
#include "platform/runtime/VirtualClock.h"

namespace orvane {

class VirtualScheduler;

// A runtime on virtual time for tests: nothing runs until the test drives it,
// and then everything runs on one deterministic schedule. A 600-second grace
// period is one advance(std::chrono::seconds(600)) call and takes microseconds.
//
// Scheduling:
// - Every task of every queue gets a sequence number when it becomes ready
//   (async, or an asyncAfter / timer deadline reached); ready tasks run in that
//   order, one at a time, on the thread that drives the runtime. So each
//   queue's tasks run serially and in order, and isCurrent() is true exactly
//   inside the queue's tasks.
// - Deadlines (asyncAfter, timer fires, thread waits) are reached in deadline
//   order; equal deadlines in the order they were set. Reaching a deadline
//   makes its work ready behind the work already ready; all ready work runs
//   before time moves to the next deadline. A deadline that is already due
//   (asyncAfter(0)) is reached before the next ready task runs.
// - Virtual time moves only in advance(); leeway is ignored (fires are exact).
//
// sync(task) onto a queue from outside it runs, on the calling thread, the
// tasks of that queue that are ready and were posted before the call, then
// `task`, without moving time and without running other queues' tasks. From a
// task of queue A onto queue B this is as if B's pending work ran first; A
// stays current meanwhile. Called from a thread other than the driving one,
// sync waits until the driver is not running tasks.
//
// Runtime threads (startThread) are real threads, but only one of them, or
// the driver, runs at any moment: a thread runs when it is ready, in sequence
// order with the tasks, until it waits on a ThreadSignal; a notify or a reached
// deadline makes it ready again. A new thread is ready at once and starts with
// the next runUntilIdle(). Only these threads, and the tasks of blocking
// queues, may wait.
//
// Blocking queues (makeBlockingQueue): each runs its tasks on a runtime thread
// of its own, in their place in the one order (by sequence number, as for any
// queue). A task that sleeps or waits hands control back; a reached deadline
// or a notify makes it ready again, and it goes on where it stopped. Until it
// returns, the queue's later tasks wait, and a sync onto the queue from
// outside is a programming error (it would have to wait on virtual time);
// post and wait for a WaitableValue instead. A sync onto an idle blocking
// queue runs like a sync onto an ordinary one.
//
// async(), asyncAfter(), timers and notify() may be called from any thread;
// runUntilIdle() and advance() from one driving thread, never from a task.
// Destroying the runtime discards pending work; every wait of a runtime thread
// or a blocking queue's task, current or later, then ends with `stopped`, so
// that their bodies return (and thread handles can still be joined).
class VirtualRuntime final : public Runtime {
  public:
    struct Options {
        uint64_t startMonotonicNs = VirtualClock::defaultStartMonotonicNs;
        int64_t startWallMs = VirtualClock::defaultStartWallMs;
    };

    VirtualRuntime();
    explicit VirtualRuntime(Options options);
    ~VirtualRuntime() override;

    VirtualRuntime(const VirtualRuntime&) = delete;
    VirtualRuntime& operator=(const VirtualRuntime&) = delete;

    const Clock& clock() const override;
    std::shared_ptr<SerialQueue> mainQueue() override;
    std::shared_ptr<SerialQueue> makeQueue(std::string label,
                                           QualityOfService qos = QualityOfService::userInteractive) override;
    std::shared_ptr<BlockingQueue> makeBlockingQueue(std::string label,
                                                     QualityOfService qos = QualityOfService::userInteractive) override;
    std::shared_ptr<TimerSource> makeTimer(std::shared_ptr<SerialQueue> queue) override;
    std::unique_ptr<RuntimeThread> startThread(std::string name, std::function<void()> body) override;
    std::shared_ptr<ThreadSignal> makeSignal() override;
    void concurrentPerform(std::size_t count, std::size_t width,
                           const std::function<void(std::size_t index)>& body) override;

    // Runs ready work, including work that becomes ready meanwhile and
    // deadlines already reached, until nothing is ready. Time does not move.
    // Returns how many tasks and thread runs it made.
    std::size_t runUntilIdle();

    // Moves virtual time forward by `duration`, reaching every deadline on the
    // way in order and running all ready work at each, then runs ready work at
    // the final time. Returns how many tasks and thread runs it made.
    std::size_t advance(std::chrono::nanoseconds duration);

    // Places the wall clock (see VirtualClock::setWallMs); monotonic time is
    // unaffected.
    void setWallMs(int64_t wallMs);

  private:
    std::shared_ptr<VirtualScheduler> scheduler_;
    std::shared_ptr<SerialQueue> mainQueue_;
};

}  // namespace orvane
