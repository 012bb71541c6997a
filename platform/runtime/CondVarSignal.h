#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/runtime/ThreadSignal.h"

namespace orvane {

// ThreadRuntime's ThreadSignal: a flag under a mutex and a condition variable,
// deadlines on the system's monotonic clock (std::chrono::steady_clock).
class CondVarSignal final : public ThreadSignal {
  public:
    void notify() override;
    void wait() override;
    bool waitUntil(uint64_t deadlineNs) override;
    bool waitFor(std::chrono::nanoseconds timeout) override;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool notified_ = false;
};

}  // namespace orvane
