#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/reachability/IPv4PunchUDPSocket.h"

namespace orvane {

// Where the outside services of reachability live. Every address is a user
// setting; unset is the default, and then signalling, the relay and the
// rendezvous STUN servers stay off, so nothing leaves the machine until a
// user names a server.
struct RendezvousSettings {
    static constexpr uint16_t signalPort = 8470;
    static constexpr uint16_t relayPort = 9478;
    static constexpr uint16_t stunPort = 3478;
    static constexpr uint16_t secondSTUNPort = 3479;

    // Plain-HTTP base URL of the signalling service ("http://203.0.113.7:8470"),
    // empty when signalling is off.
    std::string signalBaseURL{};
    // "host:port" of the UDP relay; absent when the relay is off.
    std::optional<std::string> relayEndpoint{};
    // The rendezvous server on 3478 and 3479 first, then the public servers.
    // The quick NAT check asks the first entry only.
    std::vector<STUNServer> stunServers{};

    // Everything derived from one rendezvous host (an address or a name; a
    // bracketed or bare IPv6 literal is not used) plus the public STUN servers.
    static RendezvousSettings forRendezvousHost(const std::optional<std::string>& rendezvousHost,
                                                std::vector<STUNServer> publicSTUNServers = {});

    friend bool operator==(const RendezvousSettings&, const RendezvousSettings&) = default;
};

}  // namespace orvane
