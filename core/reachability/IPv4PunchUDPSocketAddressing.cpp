// The punch socket's static address utilities.

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <charconv>

#include "core/common/TextUtilities.h"
#include "core/reachability/IPv4PunchUDPSocket.h"
#include "platform/net/DefaultRoute.h"
#include "platform/net/InterfaceList.h"
#include "platform/net/InterfaceNameClass.h"

namespace orvane {

namespace {

bool isWiredOrWiFi(const std::string& name) { return interfaceClassName(name).starts_with("en"); }

// Link-local 169.254.0.0/16 and the benchmarking range 198.18.0.0/15 are no
// address a peer can reach.
bool isUsableIPv4(const std::string& address) {
    in_addr raw{};
    if (::inet_pton(AF_INET, address.c_str(), &raw) != 1) return false;
    const uint32_t value = ntohl(raw.s_addr);
    const bool linkLocal = (value >> 16) == 0xA9FE;
    const bool benchmarking = (value >> 17) == (0xC612u >> 1);
    return !linkLocal && !benchmarking;
}

}  // namespace

std::optional<std::string> IPv4PunchUDPSocket::resolveIPv4(const std::string& host, const Clock& clock) {
    return IPv4HostResolver::shared().resolve(host, clock.monotonicNow());
}

std::optional<IPv4PunchUDPSocket::HostPort> IPv4PunchUDPSocket::parseHostPort(const std::optional<std::string>& text,
                                                                              const Clock& clock) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trimmedWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    const size_t colon = trimmed.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view portText = trimmed.substr(colon + 1);
    if (portText.starts_with('+')) portText.remove_prefix(1);
    uint16_t port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || port == 0) {
        return std::nullopt;
    }
    auto ip = resolveIPv4(std::string(trimmed.substr(0, colon)), clock);
    if (!ip) return std::nullopt;
    return HostPort{std::move(*ip), port};
}

std::optional<std::string> IPv4PunchUDPSocket::primaryPhysicalIPv4InterfaceName() {
    return primaryPhysicalIPv4InterfaceName(defaultRouteIPv4InterfaceName(), InterfaceList::current());
}

std::optional<std::string> IPv4PunchUDPSocket::primaryPhysicalIPv4InterfaceName(
    const std::optional<std::string>& defaultRouteInterface, const InterfaceList& interfaces) {
    const auto& entries = interfaces.addresses();
    if (defaultRouteInterface && isWiredOrWiFi(*defaultRouteInterface)) {
        const bool exists = std::any_of(entries.begin(), entries.end(), [&](const InterfaceAddress& entry) {
            return entry.interfaceName == *defaultRouteInterface && entry.interfaceIndex != 0;
        });
        if (exists) return defaultRouteInterface;
    }
    for (const auto& entry : entries) {
        if (!entry.isUp || !entry.isRunning || entry.family != AF_INET) continue;
        if (!isWiredOrWiFi(entry.interfaceName) || !isUsableIPv4(entry.address)) continue;
        if (entry.interfaceIndex != 0) return entry.interfaceName;
    }
    return std::nullopt;
}

}  // namespace orvane
