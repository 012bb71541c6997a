#pragma once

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
};

} // namespace orvane
