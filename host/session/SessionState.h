#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/control/ClientCapabilities.h"
#include "core/control/NetworkPathKind.h"
#include "core/security/PairingCrypto.h"
#include "host/session/HostSessionInterface.h"
#include "host/stream/SessionStreamingState.h"
#include "platform/net/UdpFlow.h"

namespace orvane {

// Everything of a session that changes after construction, in one record
// under the session's state lock (SessionCore::withState). The lifecycle's
// fields sit at the top level; the streaming side's in `streaming`. The
// control channel keeps its sealed counters, inbound replay window, sealing
// switch and handshake deadline under its own lock (ControlChannel), the
// sender its send state.
struct SessionState {
    // Flags; isAuthenticated, isClosed and isDisplaced never return to false.
    bool isAuthenticated = false;
    bool isStreaming = false;
    bool isClosed = false;
    bool isDisplaced = false;

    // Client identity and path; the address and path are set at construction.
    std::optional<std::string> clientRemoteIP{};
    NetworkPathKind activePath = NetworkPathKind::manual;
    std::optional<std::string> clientDeviceName{};
    std::optional<ClientCapabilities> clientCapabilities{};

    // Control and security.
    std::optional<PairingCrypto> sessionCrypto{};
    MonotonicTime lastClientActivityTime{};

    // UDP media connections.
    std::shared_ptr<UdpFlow> udpIncomingConnection{};
    std::shared_ptr<UdpFlow> udpConnection{};
    bool hasPinnedDirectIPv6UDP = false;
    std::shared_ptr<UdpFlow> fallbackUDPConnection{};

    // The owner's callbacks, installed before start.
    HostSessionCallbacks callbacks{};

    SessionStreamingState streaming{};

    // Authenticated, not closed, not displaced.
    bool isLive() const { return isAuthenticated && !isClosed && !isDisplaced; }
    HostSessionFlags flags() const {
        return {.isAuthenticated = isAuthenticated,
                .isStreaming = isStreaming,
                .isClosed = isClosed,
                .isDisplaced = isDisplaced};
    }
    // What the streaming side sees of this record (see StreamSessionPort).
    StreamStateView streamView() {
        return {.streaming = streaming,
                .isStreaming = isStreaming,
                .isAuthenticated = isAuthenticated,
                .isClosed = isClosed,
                .isDisplaced = isDisplaced,
                .activePath = activePath,
                .lastClientActivityTime = lastClientActivityTime};
    }
};

}  // namespace orvane
