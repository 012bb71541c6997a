#include "core/transport/LanVideoPacerPolicy.h"

#include <algorithm>

namespace orvane {
namespace {

double framePeriodMs(int fps) { return 1000.0 / static_cast<double>(std::max(fps, 30)); }

// A keyframe may wait this long in the queue whatever the frame rate: at
// 20 Mbit/s a 900 kB keyframe takes 360 ms on the wire.
constexpr double keyframeBacklogFloorMs = 360.0;

// Below this rate the wire-time estimate stops shrinking the rate further, so
// a tiny or bogus rate limit cannot inflate a frame's duration without bound.
constexpr double slowestCountedRateBps = 2'000'000.0;

}  // namespace

double LanVideoPacerPolicy::effectiveRateLimitKbps(int wireBudgetKbps, bool pFrameFecActive) {
    // Parity datagrams already add 10% on the wire, so the headroom shrinks.
    const double floorKbps = pFrameFecActive ? 65'000.0 : 110'000.0;
    const double factor = pFrameFecActive ? 1.6 : 2.2;
    if (wireBudgetKbps < 1000) return floorKbps;
    return std::min(std::max(static_cast<double>(wireBudgetKbps) * factor, floorKbps), 150'000.0);
}

double LanVideoPacerPolicy::pFrameSpreadMs(int fps) { return std::min(0.45 * framePeriodMs(fps), 3.5); }

double LanVideoPacerPolicy::keyframeSpreadMs(int fps) { return std::min(0.9 * framePeriodMs(fps), 8.0); }

double LanVideoPacerPolicy::estimatedFrameDurationMs(int wireBytes, int packetCount, bool isKeyframe, int fps,
                                                     double rateLimitKbps) {
    const double spreadMs = isKeyframe ? keyframeSpreadMs(fps) : pFrameSpreadMs(fps);
    double rateBps = rateLimitKbps * 1000.0;
    if (!(rateBps >= slowestCountedRateBps)) rateBps = slowestCountedRateBps;  // NaN too
    const double wireMs = static_cast<double>(std::max(wireBytes, 1)) * 8.0 / rateBps * 1000.0;
    // One or two datagrams go out back to back; spreading only pays from three.
    if (packetCount < 3) return wireMs;
    return std::max(spreadMs, wireMs);
}

double LanVideoPacerPolicy::maxAllowedBacklogMs(int fps, bool isPacingKeyframe, double minBacklogFloorMs,
                                                double maxBacklogFactor) {
    const double limitMs = std::max(minBacklogFloorMs, framePeriodMs(fps) * maxBacklogFactor);
    return isPacingKeyframe ? std::max(limitMs, keyframeBacklogFloorMs) : limitMs;
}

}  // namespace orvane
