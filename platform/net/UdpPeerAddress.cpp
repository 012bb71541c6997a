#include "platform/net/UdpPeerAddress.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <cstring>
#include <string>

namespace orvane {

namespace {

std::optional<uint32_t> parseZone(const std::string& zone) {
    if (zone.empty()) return std::nullopt;
    uint32_t index = 0;
    const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
    if (error == std::errc{} && end == zone.data() + zone.size()) return index;
    const unsigned named = ::if_nametoindex(zone.c_str());
    if (named == 0) return std::nullopt;
    return named;
}

}  // namespace

UdpPeerAddress UdpPeerAddress::fromSockaddr(const sockaddr_in6& raw) {
    UdpPeerAddress peer;
    std::memcpy(peer.address.data(), &raw.sin6_addr, peer.address.size());
    peer.port = ntohs(raw.sin6_port);
    peer.scopeID = raw.sin6_scope_id;
    return peer;
}

std::optional<UdpPeerAddress> UdpPeerAddress::parse(const NetEndpoint& endpoint) {
    std::string text = endpoint.address;
    std::string zone;
    if (const auto percent = text.find('%'); percent != std::string::npos) {
        zone = text.substr(percent + 1);
        text.resize(percent);
    }
    UdpPeerAddress peer;
    peer.port = endpoint.port;
    in_addr v4{};
    if (zone.empty() && ::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        peer.address[10] = 0xFF;
        peer.address[11] = 0xFF;
        std::memcpy(peer.address.data() + 12, &v4, 4);
        return peer;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
    std::memcpy(peer.address.data(), &v6, peer.address.size());
    if (!zone.empty()) {
        const auto scope = parseZone(zone);
        if (!scope) return std::nullopt;
        peer.scopeID = *scope;
    }
    return peer;
}

sockaddr_in6 UdpPeerAddress::toSockaddr() const {
    sockaddr_in6 raw{};
    raw.sin6_family = AF_INET6;
    raw.sin6_port = htons(port);
    raw.sin6_scope_id = scopeID;
    std::memcpy(&raw.sin6_addr, address.data(), address.size());
    return raw;
}

NetEndpoint UdpPeerAddress::toEndpoint() const {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
    std::string result = text;
    if (scopeID != 0) {
        char name[IF_NAMESIZE] = {};
        result += '%';
        result += ::if_indextoname(scopeID, name) != nullptr ? std::string(name) : std::to_string(scopeID);
    }
    return {std::move(result), port};
}

size_t UdpPeerAddressHash::operator()(const UdpPeerAddress& peer) const noexcept {
    // FNV-1a over the 22 significant bytes; peers differ mostly in the low
    // address bytes and the port, which every byte of the hash sees.
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (uint8_t byte : peer.address) mix(byte);
    mix(static_cast<uint8_t>(peer.port >> 8));
    mix(static_cast<uint8_t>(peer.port));
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(peer.scopeID >> shift));
    return static_cast<size_t>(hash);
}

}  // namespace orvane
