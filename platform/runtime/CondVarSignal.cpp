#include "platform/runtime/CondVarSignal.h"

#include "platform/runtime/DeadlineScheduler.h"
#include "platform/runtime/SystemClock.h"

namespace orvane {

void CondVarSignal::notify() {
    std::lock_guard lock(mutex_);
    notified_ = true;
    changed_.notify_one();
}

void CondVarSignal::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return notified_; });
    notified_ = false;
}

bool CondVarSignal::waitUntil(uint64_t deadlineNs) {
    const auto deadline = SystemClock::steadyTimePoint(deadlineNs);
    if (!deadline) {
        wait();
        return true;
    }
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, *deadline, [&] { return notified_; })) {
        return false;
    }
    notified_ = false;
    return true;
}

bool CondVarSignal::waitFor(std::chrono::nanoseconds timeout) {
    return waitUntil(deadlineAfter(SystemClock(), timeout));
}

}  // namespace orvane
