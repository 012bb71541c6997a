#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The host's current addresses, best first: the source of every endpoint
// record the server builds.
struct HostAddressesSnapshot {
    std::vector<std::string> lanIPv4s{};           // private LAN IPv4 addresses, no repeats
    std::vector<std::string> publicIPv6s{};        // globally routable IPv6 addresses, at most three
    std::optional<std::string> tailscaleIPv4{};    // an address in 100.64.0.0/10
    std::optional<std::string> bonjourHostName{};  // ends in ".local"

    friend bool operator==(const HostAddressesSnapshot&, const HostAddressesSnapshot&) = default;

    std::optional<std::string> primaryLANIPv4() const { return first(lanIPv4s); }
    std::vector<std::string> additionalLANIPv4s() const { return rest(lanIPv4s); }
    std::optional<std::string> primaryPublicIPv6() const { return first(publicIPv6s); }
    std::vector<std::string> additionalIPv6s() const { return rest(publicIPv6s); }

  private:
    static std::optional<std::string> first(const std::vector<std::string>& list) {
        if (list.empty()) return std::nullopt;
        return list.front();
    }
    static std::vector<std::string> rest(const std::vector<std::string>& list) {
        if (list.size() < 2) return {};
        return {list.begin() + 1, list.end()};
    }
};

}  // namespace orvane
