#include "core/control/NetworkPathKind.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/common/JsonCodingDetail.h"
#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

NetworkPathKind classifyIPv6(std::string_view ip) {
    const std::string lower = asciiLowercased(ip);
    const std::string_view text = lower;
    if (text.starts_with("fe80:") || text.starts_with("fc") || text.starts_with("fd") || text == "::1") {
        return NetworkPathKind::lan;
    }
    return NetworkPathKind::ipv6Direct;
}

// A decimal integer with an optional sign, as a general-purpose integer parser reads it;
// anything else (blanks, other characters, overflow) does not convert.
std::optional<int64_t> decimalInteger(std::string_view piece) {
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
        if (piece.starts_with('+') || piece.starts_with('-')) return std::nullopt;
    }
    int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// The four octets of a dotted quad, or nothing when the text is not one.
std::optional<std::array<int64_t, 4>> dottedQuad(std::string_view ip) {
    std::vector<int64_t> octets;
    size_t pieces = 0;
    for (size_t start = 0;; ++pieces) {
        const size_t dot = ip.find('.', start);
        const std::string_view piece = ip.substr(start, dot == std::string_view::npos ? ip.npos : dot - start);
        if (!piece.empty()) {
            if (auto value = decimalInteger(piece)) octets.push_back(*value);
        }
        if (dot == std::string_view::npos) {
            ++pieces;
            break;
        }
        start = dot + 1;
    }
    if (pieces != 4 || octets.size() != 4) return std::nullopt;
    if (std::any_of(octets.begin(), octets.end(), [](int64_t octet) { return octet < 0 || octet > 255; })) {
        return std::nullopt;
    }
    return std::array<int64_t, 4>{octets[0], octets[1], octets[2], octets[3]};
}

NetworkPathKind classifyIPv4(std::string_view ip) {
    const auto octets = dottedQuad(ip);
    if (!octets) return NetworkPathKind::manual;
    const int64_t a = (*octets)[0], b = (*octets)[1];
    if (a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168)) {
        return NetworkPathKind::lan;
    }
    if (a == 100 && b >= 64 && b <= 127) return NetworkPathKind::tailscale;
    return NetworkPathKind::manual;
}

}  // namespace

std::string_view toString(NetworkPathKind kind) {
    switch (kind) {
        case NetworkPathKind::usbDirect: return "USB 直连";
        case NetworkPathKind::lan: return "LAN 局域网";
        case NetworkPathKind::ipv6Direct: return "IPv6 直连";
        case NetworkPathKind::ipv4Punch: return "IPv4 P2P 打洞";
        case NetworkPathKind::tailscale: return "Tailscale";
        case NetworkPathKind::encryptedRelay: return "加密中继";
        case NetworkPathKind::manual: return "手动地址";
    }
    return "";
}

std::optional<NetworkPathKind> networkPathKindFromString(std::string_view caption) {
    return json::caseNamed(caption, allNetworkPathKinds);
}

bool isLocalHighBandwidth(NetworkPathKind kind) {
    return kind == NetworkPathKind::usbDirect || kind == NetworkPathKind::lan;
}

ClassifiedRemoteHost classifyRemoteHost(std::string_view remoteHost) {
    std::string_view ip = remoteHost.substr(0, remoteHost.find('%'));
    if (ip.size() >= 7 && asciiLowercased(ip.substr(0, 7)) == "::ffff:") ip.remove_prefix(7);
    const NetworkPathKind path = ip.find(':') != std::string_view::npos ? classifyIPv6(ip) : classifyIPv4(ip);
    return {std::string(ip), path};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(NetworkPathKind, StringEnumCoder<NetworkPathKind, orvane::toString, networkPathKindFromString>)

}  // namespace orvane::json
