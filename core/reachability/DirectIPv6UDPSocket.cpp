#include "core/reachability/DirectIPv6UDPSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <limits>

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
    : io_(io), ioQueue_(std::move(ioQueue)) {}

DirectIPv6UDPSocket::~DirectIPv6UDPSocket() { close(); }

uint16_t DirectIPv6UDPSocket::boundPort() const {
    std::lock_guard guard(lock_);
    return boundPort_;
}

UdpBufferSizes DirectIPv6UDPSocket::actualBufferSizes() const {
    std::lock_guard guard(lock_);
    return buffers_;
}

void DirectIPv6UDPSocket::setOnOrvaneDatagram(DatagramHandler handler) {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
}

std::expected<void, SocketError> DirectIPv6UDPSocket::bind(const BindOptions& options) {
    const UdpSocketOptions socketOptions{.sendBufferBytes = options.sendBufferSize,
                                         .receiveBufferBytes = options.receiveBufferSize,
                                         .reusePort = true,
                                         .v6Only = true,
                                         .trafficClass = static_cast<uint8_t>(options.serviceClass == 3 ? 0x88 : 0),
                                         .deviceName = {}};
    auto fd = UdpSocket::makeDescriptor(AF_INET6, socketOptions);
    if (!fd) {
        const int code = fd.error().value();
        return std::unexpected(
            SocketError{std::string(errorDomain), code, "socket(AF_INET6) failed: " + std::to_string(code)});
    }
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(options.port);
    any.sin6_addr = in6addr_any;
    if (::bind(*fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        const int code = errno;
        ::close(*fd);
        return std::unexpected(
            SocketError{std::string(errorDomain), code,
                        "bind([::]:" + std::to_string(options.port) + ") failed: " + std::to_string(code)});
    }
    uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        generation = generation_ + 1;
    }
    auto socket =
        UdpSocket::adopt(io_, *fd, socketOptions, ioQueue_,
                         [weak = weak_from_this(), generation](ByteView datagram, const sockaddr_storage& from) {
                             if (auto self = weak.lock()) self->receive(generation, datagram, from);
                         });
    if (!socket) {
        return std::unexpected(
            SocketError{std::string(errorDomain), socket.error().code.value(), socket.error().description});
    }
    std::unique_ptr<UdpSocket> previous;
    {
        std::lock_guard guard(lock_);
        generation_ = generation;
        boundPort_ = (*socket)->localEndpoint().port;
        buffers_ = (*socket)->actualBufferSizes();
        isClosed_ = false;
        previous = std::exchange(socket_, std::move(*socket));
    }
    if (previous) previous->close();
    return {};
}

bool DirectIPv6UDPSocket::sendRaw(ByteView data, const sockaddr_in6& toPeer) {
    std::lock_guard guard(lock_);
    if (isClosed_ || !socket_) return false;
    return !socket_->sendTo(data, reinterpret_cast<const sockaddr*>(&toPeer), sizeof toPeer);
}

void DirectIPv6UDPSocket::close() {
    std::unique_ptr<UdpSocket> socket;
    {
        std::lock_guard guard(lock_);
        if (isClosed_) return;
        isClosed_ = true;
        ++generation_;
        boundPort_ = 0;
        socket = std::move(socket_);
    }
    if (socket) socket->close();
}

void DirectIPv6UDPSocket::receive(uint64_t generation, ByteView datagram, const sockaddr_storage& from) {
    if (from.ss_family != AF_INET6) return;
    char text[INET6_ADDRSTRLEN] = {};
    const auto& source = reinterpret_cast<const sockaddr_in6&>(from);
    if (::inet_ntop(AF_INET6, &source.sin6_addr, text, sizeof text) == nullptr) return;
    if (datagram.size() < PacketHeader::byteSize || loadBigEndianUInt16(datagram.data()) != OrvaneWire::magic) return;
    DatagramHandler handler;
    {
        std::lock_guard guard(lock_);
        if (isClosed_ || generation != generation_) return;
        handler = handler_;
    }
    if (handler) handler(Bytes(datagram.begin(), datagram.end()), std::string(text), ntohs(source.sin6_port));
}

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
        // A zone index reads like any decimal integer text: one leading "+"
        // is allowed ("%+4" is scope 4); anything else names an interface.
        const auto index = parseDecimalInt64(zone);
        if (index && *index >= 0 && *index <= std::numeric_limits<uint32_t>::max()) {
            scopeID = static_cast<uint32_t>(*index);
        } else {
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
