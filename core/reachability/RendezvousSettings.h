#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

    // The setting naming the public STUN servers: up to four entries, comma
    // separated, each "host" (port 3478) or "host:port". Unset: none probed.
    static constexpr std::string_view publicSTUNServersKey = "OrvaneHost.publicSTUNServers";
    static constexpr size_t maxPublicSTUNServers = 4;
    // The servers of that setting's text; an entry that is blank or whose
    // port is not 1 to 65535 is skipped, entries past the fourth are ignored.
    static std::vector<STUNServer> publicSTUNServers(const std::optional<std::string>& setting);

    friend bool operator==(const RendezvousSettings&, const RendezvousSettings&) = default;
};

}  // namespace orvane
