#include "platform/net/InterfaceList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/net/NetlinkDump.h"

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

using IPv6Key = std::pair<uint32_t, std::array<uint8_t, 16>>;  // interface index, address

uint32_t mappedIPv6Flags(uint32_t kernel) {
    uint32_t flags = 0;
    if (kernel & IFA_F_TENTATIVE) flags |= InterfaceList::ipv6Tentative;
    if (kernel & IFA_F_DADFAILED) flags |= InterfaceList::ipv6Duplicated;
    if (kernel & IFA_F_DEPRECATED) flags |= InterfaceList::ipv6Deprecated;
    if (kernel & IFA_F_TEMPORARY) flags |= InterfaceList::ipv6Temporary;
    if (kernel & IFA_F_STABLE_PRIVACY) flags |= InterfaceList::ipv6Secured;
    return flags;
}

void readIPv6Flags(const nlmsghdr* header, std::map<IPv6Key, uint32_t>& flags) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
    const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
    if (message->ifa_family != AF_INET6) return;
    uint32_t kernelFlags = message->ifa_flags;
    std::optional<std::array<uint8_t, 16>> address;
    int length = static_cast<int>(IFA_PAYLOAD(header));
    for (auto* attribute = IFA_RTA(message); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == IFA_FLAGS && RTA_PAYLOAD(attribute) >= sizeof(uint32_t)) {
            std::memcpy(&kernelFlags, RTA_DATA(attribute), sizeof kernelFlags);
        }
        if ((attribute->rta_type == IFA_ADDRESS || attribute->rta_type == IFA_LOCAL) && RTA_PAYLOAD(attribute) >= 16 &&
            !address) {
            address.emplace();
            std::memcpy(address->data(), RTA_DATA(attribute), 16);
        }
    }
    if (address) flags[{message->ifa_index, *address}] = mappedIPv6Flags(kernelFlags);
}

// Every IPv6 address's flags, from one routing-netlink dump; empty when
// netlink cannot be read.
std::map<IPv6Key, uint32_t> currentIPv6Flags() {
    std::map<IPv6Key, uint32_t> flags;
    ifaddrmsg request{};
    request.ifa_family = AF_INET6;
    routingNetlinkDump(RTM_GETADDR, request, [&](const nlmsghdr* message) {
        if (message->nlmsg_type == RTM_NEWADDR) readIPv6Flags(message, flags);
    });
    return flags;
}

uint32_t flagsOf(const std::map<IPv6Key, uint32_t>& flags, uint32_t index, const sockaddr* address) {
    if (address->sa_family != AF_INET6) return 0;
    IPv6Key key{index, {}};
    std::memcpy(key.second.data(), reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr, 16);
    const auto found = flags.find(key);
    return found == flags.end() ? 0 : found->second;
}

}  // namespace

InterfaceList InterfaceList::current() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return {};
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
    const auto ipv6Flags = currentIPv6Flags();
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
        auto text = addressText(entry->ifa_addr);
        if (!text) continue;
        const uint32_t index = ::if_nametoindex(entry->ifa_name);
        addresses.push_back({
            .interfaceName = entry->ifa_name,
            .interfaceIndex = index,
            .family = entry->ifa_addr->sa_family,
            .address = std::move(*text),
            .prefixLength = prefixLength(entry->ifa_netmask),
            .isUp = (entry->ifa_flags & IFF_UP) != 0,
            .isRunning = (entry->ifa_flags & IFF_RUNNING) != 0,
            .isLoopback = (entry->ifa_flags & IFF_LOOPBACK) != 0,
            .isPointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0,
            .ipv6Flags = flagsOf(ipv6Flags, index, entry->ifa_addr),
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
