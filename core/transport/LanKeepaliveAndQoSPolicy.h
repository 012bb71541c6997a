#pragma once

#include <cstdint>

namespace orvane {

// The client's keep-alive cadence and uplink marking: how often it pings, the
// network service type of its uplink sockets, and how far apart round-trip
// samples are recorded. The client's pinger and its round-trip statistics ask.
struct LanKeepaliveAndQoSPolicy {
    // The per-socket network service type for interactive video. This tree
    // opens no client uplink socket; the value is kept for a client that does.
    static constexpr int32_t clientUplinkServiceType = 3;

    struct PingInput {
        bool isBackgroundPaused = false;
        bool isLocalHighBandwidth = false;
        bool isUSB = false;
    };

    // 2000 ms while paused in the background; else 250 over USB, 40 on a local
    // high-bandwidth path, 150 elsewhere.
    [[nodiscard]] static int pingIntervalMs(const PingInput& input);

    // Wall-clock seconds: record when nothing was recorded yet
    // (lastRecordedWall ≤ 0) or minIntervalSec has passed.
    [[nodiscard]] static bool shouldRecordRTTSample(double nowWall, double lastRecordedWall, double minIntervalSec);
};

}  // namespace orvane
