#pragma once

namespace orvane {

// Sizes the host's paced sending of video datagrams on local high-bandwidth
// paths: the rate limit derived from the wire budget, how long one frame's
// datagrams may be spread, how long pacing a frame should take and how much
// paced backlog is tolerated before frames are dropped or held. Pure: the
// paced sender owns the queue and the clock and only asks these questions.
//
// The frame period is P(fps) = 1000 / max(fps, 30) ms, so rates under 30 fps
// count as 30 fps everywhere below.
struct LanVideoPacerPolicy {
    static constexpr double defaultLanMinBacklogFloorMs = 48.0;  // lower bound of the tolerated backlog
    static constexpr double defaultLanMaxBacklogFactor = 2.5;    // tolerated backlog in frame periods
    static constexpr int defaultLanMaxQueuedFrames = 12;         // most frames the local-path pacer queues

    // Wire budget × 2.2 (× 1.6 while P-frame parity is on), never below
    // 110,000 (65,000) kbit/s and never above 150,000; a budget under
    // 1000 kbit/s yields the floor.
    [[nodiscard]] static double effectiveRateLimitKbps(int wireBudgetKbps, bool pFrameFecActive);

    // How long one P-frame's datagrams may be spread: min(0.45 × P, 3.5) ms.
    [[nodiscard]] static double pFrameSpreadMs(int fps);

    // How long one keyframe's datagrams may be spread: min(0.9 × P, 8) ms.
    [[nodiscard]] static double keyframeSpreadMs(int fps);

    // Expected pacing time of one frame: its wire time at the rate limit
    // (never counted below 2 Mbit/s), or the frame kind's spread when that is
    // longer and the frame has 3 datagrams or more.
    [[nodiscard]] static double estimatedFrameDurationMs(int wireBytes, int packetCount, bool isKeyframe, int fps,
                                                         double rateLimitKbps);

    // Queued pacing time beyond which frames are dropped or held:
    // max(floor, P × factor), and at least 360 ms while a keyframe is paced.
    [[nodiscard]] static double maxAllowedBacklogMs(int fps, bool isPacingKeyframe,
                                                    double minBacklogFloorMs = defaultLanMinBacklogFloorMs,
                                                    double maxBacklogFactor = defaultLanMaxBacklogFactor);
};

}  // namespace orvane
