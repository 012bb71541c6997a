#include "platform/runtime/CondVarSignal.h"

#include <sys/prctl.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/runtime/DeadlineScheduler.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/WaitRules.h"

namespace orvane {

namespace {

// A precise waiter's timer may fire this late at most (the kernel's default
// slack is 50 us, which alone would eat a pacer's whole precision).
constexpr unsigned long fineTimerSlackNs = 5'000;

// Once per thread: the slack is a property of the calling thread.
void useFineTimerSlack() {
    thread_local const bool set = ::prctl(PR_SET_TIMERSLACK, fineTimerSlackNs, 0, 0, 0) == 0;
    (void)set;
}

}  // namespace

CondVarSignal::CondVarSignal(std::stop_token stop) : stop_(std::move(stop)) {}

void CondVarSignal::notify() {
    std::lock_guard lock(mutex_);
    notified_ = true;
    changed_.notify_one();
}

WaitResult CondVarSignal::wait() { return waitUntilSteady(std::nullopt); }

WaitResult CondVarSignal::waitUntil(MonotonicTime deadline) {
    return waitUntilSteady(SystemClock::steadyTimePoint(toMonotonicNs(deadline)));
}

WaitResult CondVarSignal::waitFor(std::chrono::nanoseconds timeout) {
    return waitUntilSteady(SystemClock::steadyTimePoint(deadlineAfter(SystemClock(), timeout)));
}

WaitResult CondVarSignal::waitPreciselyUntil(MonotonicTime deadline) {
    using std::chrono::nanoseconds;
    // The thread sleeps on an absolute deadline of the monotonic clock until
    // shortly before the instant, with a timer slack of a few microseconds
    // instead of the default 50, so the wake-up lands within tens of
    // microseconds; only that last stretch is spent yielding. Sleeping in
    // slices of at most 10 ms keeps a stop request noticed.
    constexpr nanoseconds spinWindow = std::chrono::microseconds(20);
    constexpr nanoseconds longestSleep = std::chrono::milliseconds(10);
    useFineTimerSlack();
    const SystemClock clock;
    for (;;) {
        const MonotonicTime now = clock.monotonicNow();
        const nanoseconds remaining = deadline - now;
        if (remaining <= finePrecision) return WaitResult::timedOut;
        if (stop_.stop_requested()) return stoppedWaitResult();
        if (remaining > finePrecision + spinWindow) {
            const MonotonicTime wakeAt = std::min(deadline - finePrecision - spinWindow, now + longestSleep);
            const WaitResult slept = waitUntil(wakeAt);
            if (slept != WaitResult::timedOut) return slept;
        } else {
            std::this_thread::yield();
        }
    }
}

WaitResult CondVarSignal::waitUntilSteady(std::optional<std::chrono::steady_clock::time_point> deadline) {
    checkMayWait("a thread");
    std::unique_lock lock(mutex_);
    const auto isNotified = [&] { return notified_; };
    const bool woken =
        deadline ? changed_.wait_until(lock, stop_, *deadline, isNotified) : changed_.wait(lock, stop_, isNotified);
    if (stop_.stop_requested()) return stoppedWaitResult();
    if (!woken) return WaitResult::timedOut;
    notified_ = false;
    return WaitResult::notified;
}

}  // namespace orvane
