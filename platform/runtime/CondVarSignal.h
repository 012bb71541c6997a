#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "platform/runtime/ThreadSignal.h"

namespace orvane {

// ThreadRuntime's ThreadSignal: a flag under a mutex and a condition variable,
// deadlines on the system's monotonic clock (std::chrono::steady_clock). A
// stop requested on the runtime's stop token ends every wait with `stopped`.
class CondVarSignal final : public ThreadSignal {
  public:
    explicit CondVarSignal(std::stop_token stop);

    void notify() override;
    WaitResult wait() override;
    WaitResult waitUntil(MonotonicTime deadline) override;
    WaitResult waitFor(std::chrono::nanoseconds timeout) override;
    WaitResult waitPreciselyUntil(MonotonicTime deadline) override;

  private:
    // No deadline waits until notified or stopped.
    WaitResult waitUntilSteady(std::optional<std::chrono::steady_clock::time_point> deadline);

    const std::stop_token stop_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool notified_ = false;
};

}  // namespace orvane
