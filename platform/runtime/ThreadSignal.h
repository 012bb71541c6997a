#pragma once

#include <chrono>
#include <cstdint>

namespace orvane {

// The only way a runtime thread waits: an auto-reset wake-up flag with an
// optional deadline on the runtime's monotonic clock. notify() sets the flag
// (waking the waiter if there is one); a wait returns at once, clearing the
// flag, when it is already set. So a notify that comes between "found nothing
// to do" and "wait" is never lost.
//
// One thread waits on a signal; any thread may notify it.
//
// A pacer loop written against it runs the same on both runtimes:
//
//   while (true) {
//       uint64_t wakeAtNs = 0;
//       {
//           std::lock_guard lock(mutex_);
//           if (stopped_) return;
//           ... send what is due at clock.monotonicNs(), compute wakeAtNs ...
//       }
//       if (wakeAtNs == 0) signal_->wait(); else signal_->waitUntil(wakeAtNs);
//   }
//
// and its producers append under mutex_ and then call signal_->notify();
// stop() sets stopped_ under mutex_, notifies, and joins the RuntimeThread.
//
// On a VirtualRuntime only threads started by that runtime may wait (a wait is
// where the virtual thread hands control back to the scheduler); waiting from
// a queue task or from a task that a thread runs through sync() is a programming
// error and aborts.
class ThreadSignal {
  public:
    virtual ~ThreadSignal() = default;

    virtual void notify() = 0;

    // Waits until notified.
    virtual void wait() = 0;
    // Waits until notified (returns true) or until the monotonic clock reaches
    // deadlineNs (returns false). A deadline already passed returns at once.
    virtual bool waitUntil(uint64_t deadlineNs) = 0;
    // waitUntil(now + timeout).
    virtual bool waitFor(std::chrono::nanoseconds timeout) = 0;
};

}  // namespace orvane
