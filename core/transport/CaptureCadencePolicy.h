#pragma once

namespace orvane {

// The least time between two captured frames for a target frame rate. The
// common rates get a little headroom (120 → 125, 60 → 62) so that a frame
// that comes a hair early is not dropped by the interval; the isolated seat
// always runs at 62.
struct CaptureCadencePolicy {
    static constexpr double maxPremiumRatio = 1.05;

    // 62 for an isolated seat; else 125 from 120 up, 62 for exactly 60, 30 at
    // 30 or less, and the target itself otherwise.
    [[nodiscard]] static int minimumIntervalFPS(int targetFPS, bool isolatedSeat);

    // 1 / minimumIntervalFPS.
    [[nodiscard]] static double minimumFrameIntervalSeconds(int targetFPS, bool isolatedSeat);
};

}  // namespace orvane
