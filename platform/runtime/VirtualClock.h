#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/runtime/Clock.h"

namespace orvane {

// A clock that only moves when told to. Wall time moves together with
// monotonic time (advance(1 s) adds 1000 ms to wallMs()) until setWallMs()
// places it elsewhere, as when the user changes the date.
//
// The defaults start away from zero on purpose, so that code treating 0 as
// "never" is not accidentally right: monotonic time starts at 1000 s, wall
// time at 1'700'000'000'000 ms (2023-11-14T22:13:20Z).
//
// Inside a VirtualRuntime the runtime owns the clock and moves it with
// VirtualRuntime::advance(); a bare VirtualClock is for testing code that
// takes only a Clock. Thread-safe.
class VirtualClock final : public Clock {
  public:
    static constexpr uint64_t defaultStartMonotonicNs = 1'000'000'000'000;
    static constexpr int64_t defaultStartWallMs = 1'700'000'000'000;

    explicit VirtualClock(uint64_t startMonotonicNs = defaultStartMonotonicNs,
                          int64_t startWallMs = defaultStartWallMs);

    uint64_t monotonicNs() const override;
    int64_t wallMs() const override;
    int64_t wallUs() const override;

    // Moves both time lines forward by `delta` (negative deltas are ignored:
    // monotonic time never goes back).
    void advance(std::chrono::nanoseconds delta);
    // Sets monotonic time; a value in the past is ignored.
    void setMonotonicNs(uint64_t monotonicNs);
    // Places the wall clock at `wallMs` now; it keeps moving with advance().
    void setWallMs(int64_t wallMs);

  private:
    mutable std::mutex mutex_;
    uint64_t monotonicNs_;
    int64_t wallBaseMs_;
    uint64_t wallBaseMonotonicNs_;
};

}  // namespace orvane
