#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoints/NetworkInterfaceInspectorInterface.h"
#include "core/endpoints/PathCandidate.h"
#include "platform/net/InterfaceList.h"

namespace orvane {

// At which addresses this machine can be reached right now: private LAN IPv4
// addresses best first, up to three global IPv6 addresses best first, at most
// one overlay-network address (100.64.0.0/10), and the multicast-DNS host
// name. One pass over the interface list per query; no state, no errors:
// without interfaces the lists are empty.
//
// Ranking follows interface families (wired/Wi-Fi "en" above cellular
// "pdp_ip" above "bridge" above the rest; tunnels, peer-to-peer links and
// loopback never published); Linux names are put into those families by
// interfaceClassName() (eth0 and wlan0 rank as "en", docker0 as "bridge",
// tun0 and wg0 as tunnels). Addresses of 192.168.71.0/24 are published only
// when nothing else is, and lift the IPv6 addresses of their interface.
//
// Every member may be called from any thread.
class NetworkInterfaceInspector final : public NetworkInterfaceInspectorInterface {
  public:
    // Where the inspector looks; tests give literal lists and names.
    struct Sources {
        std::function<InterfaceList()> interfaces = [] { return InterfaceList::current(); };
        std::function<std::string()> hostName = systemHostName;
    };

    struct LANIPv4Entry {
        std::string ip{};
        int score = 0;
        std::string ifName{};
    };

    NetworkInterfaceInspector() = default;
    explicit NetworkInterfaceInspector(Sources sources) : sources_(std::move(sources)) {}

    HostAddressesSnapshot currentAllHostAddresses() override;
    std::optional<std::string> currentBonjourHostName() override;

    // A client's view: the first LAN IPv4, the first public IPv6, the overlay address.
    struct PrimaryAddresses {
        std::optional<std::string> lanIPv4{};
        std::optional<std::string> publicIPv6{};
        std::optional<std::string> tailscaleIPv4{};
        friend bool operator==(const PrimaryAddresses&, const PrimaryAddresses&) = default;
    };
    PrimaryAddresses currentHostAddresses();

    // The interface carrying a connection's local IPv6 address ("[addr%zone]"
    // accepted), tunnels and loopback left out; nothing when none does.
    std::optional<std::string> interfaceName(std::string_view localIPv6);

    // The pure steps, for tests and callers that have their own list.
    static HostAddressesSnapshot scan(const InterfaceList& interfaces, std::string_view hostName);
    static std::vector<std::string> selectPreferredLANIPv4s(std::vector<LANIPv4Entry> entries);
    static std::optional<std::string> bonjourHostName(std::string_view hostName);
    static std::optional<std::string> interfaceName(std::string_view localIPv6, const InterfaceList& interfaces);

    static std::string systemHostName();

    // A client's dial candidates for a host record: its LAN IPv4 addresses
    // and multicast-DNS name (lan), public IPv6 addresses (ipv6Direct) and
    // overlay address (tailscale), in that order, each host trimmed and
    // unbracketed, empties and repeats (in any letter case) dropped, at most
    // maxPathCandidates.
    static constexpr size_t maxPathCandidates = 16;
    [[nodiscard]] static std::vector<PathCandidate> candidates(const HostEndpointRecord& record);

  private:
    Sources sources_;
};

}  // namespace orvane
