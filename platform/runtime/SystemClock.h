#pragma once

#include <chrono>
#include <optional>

#include "platform/runtime/Clock.h"

namespace orvane {

// The machine's clocks: monotonic time is std::chrono::steady_clock
// (CLOCK_MONOTONIC, which stops while the machine sleeps), wall time is
// std::chrono::system_clock. ThreadRuntime's deadlines use the same
// steady_clock, so a deadline computed from monotonicNs() can be waited for.
class SystemClock final : public Clock {
  public:
    uint64_t monotonicNs() const override;
    int64_t wallMs() const override;
    int64_t wallUs() const override;

    // A monotonicNs() deadline as a steady_clock time point, for waiting on a
    // condition variable; nullopt for a deadline too far to represent (a
    // saturated "never"), which is waited for without a time-out.
    static std::optional<std::chrono::steady_clock::time_point> steadyTimePoint(uint64_t deadlineNs);
};

}  // namespace orvane
