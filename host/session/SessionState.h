#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/control/ClientCapabilities.h"
#include "core/control/NetworkPathKind.h"
#include "core/security/PairingCrypto.h"
#include "host/session/HostSessionInterface.h"
#include "host/stream/SessionLifecycle.h"
#include "platform/net/UdpFlow.h"
#include "platform/runtime/TimerSource.h"

namespace orvane {

// Everything of a session's lifecycle that changes after construction, in
// one record under the session's state lock (SessionCore::withState). What
// the stream does is the stream's (StreamState, behind its controller); the
// control channel keeps its sealed counters, inbound replay window, sealing
// switch and handshake deadline under its own lock (ControlChannel), the
// sender its send state.
struct SessionState {
    // Flags; isAuthenticated, isClosed and isDisplaced never return to false.
    bool isAuthenticated = false;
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

    // The once-a-second statistics tick of the stream, while authenticated.
    std::shared_ptr<TimerSource> statsTimer{};

    // Authenticated, not closed, not displaced.
    bool isLive() const { return isAuthenticated && !isClosed && !isDisplaced; }
    // The session key while the session is live; nothing otherwise.
    std::optional<PairingCrypto> liveCrypto() const { return isLive() ? sessionCrypto : std::nullopt; }
    // What the stream reads of this record (see SessionLifecycleCell).
    SessionLifecycle lifecycle() const {
        return {.isAuthenticated = isAuthenticated,
                .isClosed = isClosed,
                .isDisplaced = isDisplaced,
                .activePath = activePath,
                .lastClientActivityTime = lastClientActivityTime};
    }
};

}  // namespace orvane
