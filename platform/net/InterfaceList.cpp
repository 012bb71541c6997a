#include "platform/net/InterfaceList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cctype>
#include <cstring>
#include <memory>

namespace orvane {

namespace {

uint8_t prefixLength(const sockaddr* mask) {
    if (mask == nullptr) return 0;
    int bits = 0;
    if (mask->sa_family == AF_INET) {
        bits = std::popcount(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
    } else if (mask->sa_family == AF_INET6) {
        for (uint8_t byte : reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr) bits += std::popcount(byte);
    }
    return static_cast<uint8_t>(bits);
}

std::optional<std::string> addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address->sa_family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    } else if (address->sa_family == AF_INET6) {
        raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    } else {
        return std::nullopt;
    }
    if (::inet_ntop(address->sa_family, raw, text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text);
}

// The address without zone, and an IPv4-mapped IPv6 text as plain IPv4.
std::string normalised(std::string_view address) {
    if (const auto percent = address.find('%'); percent != std::string_view::npos) address = address.substr(0, percent);
    constexpr std::string_view mapped = "::ffff:";
    if (address.size() > mapped.size() && address.find('.') != std::string_view::npos) {
        std::string lower(address.substr(0, mapped.size()));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == mapped) address = address.substr(mapped.size());
    }
    return std::string(address);
}

}  // namespace

InterfaceList InterfaceList::current() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return {};
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
        auto text = addressText(entry->ifa_addr);
        if (!text) continue;
        addresses.push_back({
            .interfaceName = entry->ifa_name,
            .interfaceIndex = ::if_nametoindex(entry->ifa_name),
            .family = entry->ifa_addr->sa_family,
            .address = std::move(*text),
            .prefixLength = prefixLength(entry->ifa_netmask),
            .isUp = (entry->ifa_flags & IFF_UP) != 0,
            .isRunning = (entry->ifa_flags & IFF_RUNNING) != 0,
            .isLoopback = (entry->ifa_flags & IFF_LOOPBACK) != 0,
            .isPointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0,
        });
    }
    return InterfaceList(std::move(addresses));
}

std::optional<std::string> InterfaceList::interfaceNameFor(std::string_view address) const {
    const std::string wanted = normalised(address);
    for (const auto& entry : addresses_) {
        if (entry.address == wanted) return entry.interfaceName;
    }
    return std::nullopt;
}

}  // namespace orvane
