#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgePairedDevice.h"
#include "core/bridge/KorvellBridgeRemoteContext.h"
#include "core/bridge/KorvellBridgeTrack.h"

namespace orvane {

// The snapshot of the bridge that the server hands its owner: running state,
// the pairing PIN, the bound ports, the connected companion, the paired
// devices (with their secrets: the owner gets full records) and the packet
// counters. It also builds the pairing link the owner shows to the user.
struct KorvellBridgeStatus {
    // A wall-clock time. Microsecond ticks reach year 1, which the
    // nanosecond system_clock::time_point (1677 to 2262) cannot hold.
    using WallTime = std::chrono::sys_time<std::chrono::microseconds>;
    // 0001-01-01T00:00:00Z: "no PIN yet". Only ever compared, never used in
    // arithmetic.
    static constexpr WallTime distantPast = std::chrono::sys_days(std::chrono::year(1) / std::chrono::January / 1);

    bool isRunning = false;
    bool allowAWDLPeerToPeer = false;  // the flag of the last start; kept after a stop
    std::string pairingPin{};          // six digits; empty until the first PIN
    WallTime pairingExpiresAt = distantPast;
    std::optional<std::string> localIPv4{};  // first private LAN IPv4 of the address scan
    uint16_t releaseTCPPort = KorvellBridgeConstants::releaseTCPPort;
    uint16_t releaseUDPPort = KorvellBridgeConstants::releaseUDPPort;
    uint16_t devTCPPort = KorvellBridgeConstants::devTCPPort;
    uint16_t devUDPPort = KorvellBridgeConstants::devUDPPort;
    std::optional<std::string> connectedDeviceName{};
    std::optional<KorvellBridgeTrack> connectedTrack{};
    std::vector<KorvellBridgePairedDevice> pairedDevices{};  // by lastSeen, newest first
    uint64_t acceptedPackets = 0;                            // never reset
    uint64_t rejectedPackets = 0;                            // never reset

    // "korvell://pair?c=PIN&h=IPv4&p=TCP&u=UDP&n=NAME&os=mac" with the
    // track's scheme and ports and the context's display name and short
    // platform tag, each value percent-encoded as RFC 3986 query data (only
    // unreserved characters stay bare). Nothing unless the bridge runs, has a
    // PIN and an address, and both ports of the track are set. The PIN's
    // expiry plays no part: an expired PIN fails at pairing.
    std::optional<std::string> pairingURI(KorvellBridgeTrack track,
                                          const KorvellBridgeRemoteContext& remoteContext) const;

    friend bool operator==(const KorvellBridgeStatus&, const KorvellBridgeStatus&) = default;
};

// For logs and test messages: neither the PIN nor any device's secret is shown.
std::string describe(const KorvellBridgeStatus& status);

}  // namespace orvane
