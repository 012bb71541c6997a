#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "core/reachability/NATMappingSnapshot.h"
#include "core/reachability/PunchSocketInterface.h"

namespace orvane {

// How far a client's punch dial has come: the dial fills it step by step,
// hands a copy to the caller's onDiagnostics at every step and returns the
// last one inside its result. `stage` is the text shown to the user.
struct PunchDiagnosticsSnapshot {
    std::string stage{};
    std::optional<NATMappingSnapshot> clientNAT{};    // the client's own mapping, as its STUN probe found it
    std::optional<NATMappingSnapshot> hostNAT{};      // the host's, as its offer announced it
    std::optional<std::string> punchedPeerAddress{};  // "ip:port" that answered; set at success only
    std::optional<int64_t> punchElapsedMs{};          // from the dial's start to its success
    bool viaRelay = false;
    std::optional<std::string> lastError{};  // why the dial failed

    friend bool operator==(const PunchDiagnosticsSnapshot&, const PunchDiagnosticsSnapshot&) = default;
};

// What a successful dial hands over. The caller owns `socket` from now on and
// installs its own datagram handler; copies share the socket.
struct PunchedConnectionResult {
    std::shared_ptr<PunchSocketInterface> socket;
    std::string peerIP{};  // the answering source: the host, or the relay server when viaRelay
    uint16_t peerPort = 0;
    bool viaRelay = false;
    std::optional<Bytes> relayToken16{};  // the dial's nonce when viaRelay
    // The host's own address: the answering one, or through the relay the
    // host's announced mapping, else the cached peer's.
    std::optional<std::string> hostDirectIP{};
    uint16_t hostDirectPort = 0;
    PunchDiagnosticsSnapshot diagnostics{};
};

}  // namespace orvane
