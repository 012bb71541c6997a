#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/JsonCoding.h"

namespace orvane {

// The kind of path a session runs over. Its raw value is the caption users see, and that
// caption is also its JSON form and the text given to the client.
enum class NetworkPathKind : uint8_t {
    usbDirect,       // "USB 直连"
    lan,             // "LAN 局域网"
    ipv6Direct,      // "IPv6 直连"
    ipv4Punch,       // "IPv4 P2P 打洞"
    tailscale,       // "Tailscale"
    encryptedRelay,  // "加密中继"
    manual,          // "手动地址"
};

inline constexpr std::array<NetworkPathKind, 7> allNetworkPathKinds = {
    NetworkPathKind::usbDirect, NetworkPathKind::lan,       NetworkPathKind::ipv6Direct,
    NetworkPathKind::ipv4Punch, NetworkPathKind::tailscale, NetworkPathKind::encryptedRelay,
    NetworkPathKind::manual};

std::string_view toString(NetworkPathKind kind);
// Exact captions only: no case folding, no trimming.
std::optional<NetworkPathKind> networkPathKindFromString(std::string_view caption);

// True for the local paths (USB and LAN) only; everything else is wide-area.
bool isLocalHighBandwidth(NetworkPathKind kind);

struct ClassifiedRemoteHost {
    std::string ip;  // the address without zone suffix or IPv4-mapped prefix, in its own case
    NetworkPathKind path = NetworkPathKind::manual;
    friend bool operator==(const ClassifiedRemoteHost&, const ClassifiedRemoteHost&) = default;
};

// The path a peer address implies, from its text alone:
//  - an IPv6 zone ("fe80::1%en0") is dropped, and so is an IPv4-mapped prefix
//    ("::ffff:192.168.1.2", any case);
//  - IPv6: link-local (fe80:), unique-local (fc…, fd…) and ::1 are `lan`, the rest
//    `ipv6Direct`;
//  - IPv4: 10/8, 127/8, 169.254/16, 172.16/12 and 192.168/16 are `lan`; 100.64/10 is
//    `tailscale`; every other address, and any text that is not four octets, is `manual`.
// Never yields usbDirect, ipv4Punch or encryptedRelay: those come from the transport.
ClassifiedRemoteHost classifyRemoteHost(std::string_view remoteHost);

namespace json {

ORVANE_DECLARE_JSON_CODER(NetworkPathKind);

}  // namespace json

}  // namespace orvane
