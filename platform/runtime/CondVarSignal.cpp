#include "platform/runtime/CondVarSignal.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/runtime/DeadlineScheduler.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/WaitRules.h"

namespace orvane {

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
    // Sleeping ends 1 ms early because a timed wait overshoots by up to a
    // scheduler tick; the last stretch is spent yielding, which returns
    // within microseconds when nothing else wants the core.
    constexpr nanoseconds sleepUntilRemaining = std::chrono::microseconds(1500);
    constexpr nanoseconds sleepMargin = std::chrono::milliseconds(1);
    constexpr nanoseconds longestSleep = std::chrono::milliseconds(10);
    const SystemClock clock;
    for (;;) {
        const nanoseconds remaining = deadline - clock.monotonicNow();
        if (remaining <= finePrecision) return WaitResult::timedOut;
        if (stop_.stop_requested()) return stoppedWaitResult();
        if (remaining > sleepUntilRemaining) {
            const WaitResult slept = waitFor(std::min(remaining - sleepMargin, longestSleep));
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
