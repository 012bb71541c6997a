#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/net/NetEndpoint.h"

namespace orvane {

// A UDP peer as a dual-stack socket sees it: an IPv6 address (IPv4 peers in
// their mapped form), a port and a zone. The key the flow tables hash, and the
// address sends go to, parsed once.
struct UdpPeerAddress {
    std::array<uint8_t, 16> address{};
    uint16_t port = 0;  // host byte order
    uint32_t scopeID = 0;

    friend bool operator==(const UdpPeerAddress&, const UdpPeerAddress&) = default;

    static UdpPeerAddress fromSockaddr(const sockaddr_in6& raw);
    // IPv6 text, or IPv4 text (mapped); a zone after '%' by name or number.
    static std::optional<UdpPeerAddress> parse(const NetEndpoint& endpoint);

    sockaddr_in6 toSockaddr() const;
    // "::ffff:192.168.1.20", "fe80::1%eth0".
    NetEndpoint toEndpoint() const;
};

struct UdpPeerAddressHash {
    size_t operator()(const UdpPeerAddress& peer) const noexcept;
};

}  // namespace orvane
