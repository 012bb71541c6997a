#pragma once

#include <chrono>

#include "platform/runtime/Clock.h"

namespace orvane {

// How a wait ended.
enum class WaitResult {
    notified,  // the signal was notified (or the awaited value arrived)
    timedOut,  // the deadline came first
    stopped,   // the runtime is being destroyed: unwind and return, waiting no more
};

// The way runtime threads and the tasks of blocking queues wait: an auto-reset
// wake-up flag with an optional deadline on the runtime's monotonic clock.
// notify() sets the flag (waking the waiter if there is one); a wait returns
// at once, clearing the flag, when it is already set. So a notify that comes
// between "found nothing to do" and "wait" is never lost.
//
// One thread waits on a signal; any thread may notify it.
//
// A pacer loop written against it runs the same on both runtimes:
//
//   while (true) {
//       std::optional<MonotonicTime> wakeAt;
//       {
//           std::lock_guard lock(mutex_);
//           if (stopped_) return;
//           ... send what is due at clock.monotonicNow(), compute wakeAt ...
//       }
//       const WaitResult woke = wakeAt ? signal_->waitUntil(*wakeAt) : signal_->wait();
//       if (woke == WaitResult::stopped) return;
//   }
//
// and its producers append under mutex_ and then call signal_->notify();
// stop() sets stopped_ under mutex_, notifies, and joins the RuntimeThread.
//
// Once the runtime that made the signal begins its destruction, every wait
// ends with `stopped`, also one that starts later: the waiter must then return
// instead of waiting again. Waiting on regardless is a programming error that
// aborts after a while rather than spinning inside the runtime's destructor.
//
// Where waiting is allowed: in the body of a runtime thread and in a task of
// a blocking queue (Runtime::makeBlockingQueue). Waiting inside a task of an
// ordinary queue, also through a sync() onto one, is a programming error
// (ORVANE_CHECK) on both runtimes: it would hold up every task behind it. On a
// VirtualRuntime the thread that drives the runtime may not wait either.
class ThreadSignal {
  public:
    virtual ~ThreadSignal() = default;

    virtual void notify() = 0;

    // Waits until notified: `notified` or `stopped`.
    [[nodiscard]] virtual WaitResult wait() = 0;
    // Waits until notified or until the monotonic clock reaches `deadline`
    // (`timedOut`). A deadline already passed returns at once.
    [[nodiscard]] virtual WaitResult waitUntil(MonotonicTime deadline) = 0;
    // waitUntil(now + timeout).
    [[nodiscard]] virtual WaitResult waitFor(std::chrono::nanoseconds timeout) = 0;

    // Waits until `deadline` with sub-scheduler precision, for senders that
    // must hit a due instant to within tens of microseconds (the video
    // pacers). On real time it sleeps on the signal to an absolute instant
    // of the monotonic clock a few tens of microseconds before the deadline
    // (in slices of at most 10 ms), with a timer slack of a few microseconds
    // on the calling thread, then yields the processor until finePrecision
    // remains. On virtual time it is waitUntil(deadline):
    // the clock jumps to the instant, where a spin on the clock would never
    // end. `notified` when a notify came during the sleeping stretch (the
    // caller re-checks its state and waits again), `timedOut` at the instant.
    [[nodiscard]] virtual WaitResult waitPreciselyUntil(MonotonicTime deadline) = 0;

    // What remains of a precise wait when it hands back: 30 µs.
    static constexpr std::chrono::nanoseconds finePrecision = std::chrono::microseconds(30);
};

}  // namespace orvane
