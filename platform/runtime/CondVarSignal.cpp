#include "platform/runtime/CondVarSignal.h"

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
