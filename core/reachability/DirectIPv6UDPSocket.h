#pragma once

#include <netinet/in.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "platform/net/NetIo.h"
#include "platform/net/PunchUdpSocket.h"
#include "platform/net/SocketError.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The IPv6 counterpart of the punch socket for a direct path: no NAT, no STUN,
// no relay. An IPv6-only socket on [::] that hands the system's own datagrams
// (at least 16 bytes beginning with the media magic "OV") to one callback and
// drops everything else, and sends to a peer given as text with an optional
// zone. Used by clients; the host never makes one.
//
// Threads: the callback runs on the I/O queue, one datagram at a time; sends
// may come from any thread.
class DirectIPv6UDPSocket final : public std::enable_shared_from_this<DirectIPv6UDPSocket> {
  public:
    static constexpr std::string_view defaultQueueLabel = "com.orvane.direct.ipv6udp";
    static constexpr std::string_view errorDomain = "OrvaneIPv6UDP";

    // (datagram, source IPv6 text without zone, source port).
    using DatagramHandler = std::function<void(Bytes, const std::string&, uint16_t)>;

    struct BindOptions {
        uint16_t port = 0;
        int sendBufferSize = 0;
        int receiveBufferSize = 0;
        int serviceClass = 0;  // 3 marks datagrams AF41
    };

    static std::shared_ptr<DirectIPv6UDPSocket> make(NetIo& io, Runtime& runtime,
                                                     std::shared_ptr<SerialQueue> ioQueue = nullptr);
    ~DirectIPv6UDPSocket();

    uint16_t boundPort() const;
    UdpBufferSizes actualBufferSizes() const;
    void setOnOrvaneDatagram(DatagramHandler handler);

    // Opens and binds [::]:port and starts receiving; a refused bind leaves no
    // descriptor open. Binding again replaces the descriptor; the last bind or
    // close to start wins (PunchUdpSocket).
    std::expected<void, SocketError> bind(const BindOptions& options);
    // True only when the whole datagram went to the kernel.
    bool sendRaw(ByteView data, const sockaddr_in6& toPeer);
    // Idempotent.
    void close();

    // "[2001:db8::1]", "fe80::1%eth0", "fe80::1%4": the peer address, or
    // nothing for port 0, text that is no IPv6 address, a zone naming no
    // interface, or a link-local address without a zone.
    static std::optional<sockaddr_in6> parseScopedIPv6(std::string_view text, uint16_t port);

  private:
    DirectIPv6UDPSocket(NetIo& io, std::shared_ptr<SerialQueue> ioQueue);

    const std::shared_ptr<PunchUdpSocket> socket_;
};

}  // namespace orvane
