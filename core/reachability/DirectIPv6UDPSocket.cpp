#include "core/reachability/DirectIPv6UDPSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

#include "core/common/ByteOrder.h"
#include "core/common/TextUtilities.h"
#include "core/wire/OrvaneWire.h"
#include "core/wire/PacketHeader.h"

namespace orvane {

std::shared_ptr<DirectIPv6UDPSocket> DirectIPv6UDPSocket::make(NetIo& io, Runtime& runtime,
                                                               std::shared_ptr<SerialQueue> ioQueue) {
    if (!ioQueue) ioQueue = runtime.makeQueue(std::string(defaultQueueLabel), QualityOfService::userInteractive);
    return std::shared_ptr<DirectIPv6UDPSocket>(new DirectIPv6UDPSocket(io, std::move(ioQueue)));
}

DirectIPv6UDPSocket::DirectIPv6UDPSocket(NetIo& io, std::shared_ptr<SerialQueue> ioQueue)
    : socket_(PunchUdpSocket::make(io, std::move(ioQueue), AF_INET6, std::string(errorDomain))) {}

DirectIPv6UDPSocket::~DirectIPv6UDPSocket() { close(); }

uint16_t DirectIPv6UDPSocket::boundPort() const { return socket_->boundPort(); }

UdpBufferSizes DirectIPv6UDPSocket::actualBufferSizes() const { return socket_->actualBufferSizes(); }

void DirectIPv6UDPSocket::setOnOrvaneDatagram(DatagramHandler handler) {
    if (!handler) {
        socket_->setOnDatagram(nullptr);
        return;
    }
    socket_->setOnDatagram([handler = std::move(handler)](ByteView datagram, const sockaddr_storage& from) {
        if (from.ss_family != AF_INET6) return;
        char text[INET6_ADDRSTRLEN] = {};
        const auto& source = reinterpret_cast<const sockaddr_in6&>(from);
        if (::inet_ntop(AF_INET6, &source.sin6_addr, text, sizeof text) == nullptr) return;
        if (datagram.size() < PacketHeader::byteSize || loadBigEndianUInt16(datagram.data()) != OrvaneWire::magic) {
            return;
        }
        handler(Bytes(datagram.begin(), datagram.end()), std::string(text), ntohs(source.sin6_port));
    });
}

std::expected<void, SocketError> DirectIPv6UDPSocket::bind(const BindOptions& options) {
    return socket_->bind({.port = options.port,
                          .socket = {.sendBufferBytes = options.sendBufferSize,
                                     .receiveBufferBytes = options.receiveBufferSize,
                                     .reusePort = true,
                                     .v6Only = true,
                                     .trafficClass = static_cast<uint8_t>(options.serviceClass == 3 ? 0x88 : 0),
                                     .deviceName = {}}});
}

bool DirectIPv6UDPSocket::sendRaw(ByteView data, const sockaddr_in6& toPeer) {
    return socket_->sendTo(data, reinterpret_cast<const sockaddr*>(&toPeer), sizeof toPeer);
}

void DirectIPv6UDPSocket::close() { socket_->close(); }

std::optional<sockaddr_in6> DirectIPv6UDPSocket::parseScopedIPv6(std::string_view text, uint16_t port) {
    std::string_view trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.size() >= 3 && trimmed.front() == '[' && trimmed.back() == ']') {
        trimmed = trimmed.substr(1, trimmed.size() - 2);
    }
    if (trimmed.empty() || port == 0) return std::nullopt;
    const size_t percent = trimmed.find('%');
    const std::string address(trimmed.substr(0, percent));
    const std::string_view zone = percent == std::string_view::npos ? std::string_view() : trimmed.substr(percent + 1);
    sockaddr_in6 peer{};
    if (::inet_pton(AF_INET6, address.c_str(), &peer.sin6_addr) != 1) return std::nullopt;
    uint32_t scopeID = 0;
    if (!zone.empty()) {
        const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), scopeID);
        if (error != std::errc() || end != zone.data() + zone.size()) {
            scopeID = ::if_nametoindex(std::string(zone).c_str());
            if (scopeID == 0) return std::nullopt;
        }
    } else if (asciiLowercased(address).starts_with("fe80:")) {
        return std::nullopt;  // link-local cannot be used without a zone
    }
    peer.sin6_family = AF_INET6;
    peer.sin6_port = htons(port);
    peer.sin6_scope_id = scopeID;
    return peer;
}

}  // namespace orvane
