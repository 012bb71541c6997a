#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "core/common/Bytes.h"
#include "platform/net/NetEndpoint.h"
#include "platform/net/NetError.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// What a socket is set up with beyond its address. Zero and empty values keep
// the system's defaults.
struct UdpSocketOptions {
    int sendBufferBytes = 0;     // SO_SNDBUF
    int receiveBufferBytes = 0;  // SO_RCVBUF
    // SO_REUSEPORT, before bind: a socket of the same user may bind the port
    // while this one closes (a rebind of a fixed port). Deliberately never
    // SO_REUSEADDR, which on Linux would let a socket of any user that sets it
    // too bind the port and take its unicast datagrams.
    bool reusePort = false;
    bool v6Only = false;       // IPV6_V6ONLY on an IPv6 socket, before bind
    uint8_t trafficClass = 0;  // IP_TOS / IPV6_TCLASS, e.g. 0x88 (AF41) for interactive video
    // SO_BINDTODEVICE: sends leave through, and only datagrams arriving on,
    // this interface. Refused (no privilege, unknown name) means unpinned.
    std::string deviceName{};
};

// The buffer sizes the kernel reports after setting them (Linux doubles the
// requested size for its own bookkeeping and caps it at the system maximum).
struct UdpBufferSizes {
    int sendBytes = 0;
    int receiveBytes = 0;
    friend bool operator==(const UdpBufferSizes&, const UdpBufferSizes&) = default;
};

// One bound UDP socket that sends to any address and hands every datagram it
// receives to a handler on a queue: the plain socket for loopback links,
// punching and STUN; it knows nothing of what it carries. Runs on a NetIo.
class UdpSocket {
  public:
    // Called on the socket's queue for each datagram, in arrival order; the
    // view is valid during the call only.
    using DatagramHandler = std::function<void(ByteView datagram, const NetEndpoint& from)>;

    // An address parsed once for repeated sends.
    struct Destination {
        sockaddr_in6 v6{};                // IPv4 in its mapped form
        std::optional<sockaddr_in> v4{};  // set for IPv4 addresses
    };

    // Called on the socket's queue for each datagram of a drain, with the
    // sender's raw address. The view points into the socket's one receive
    // buffer and is valid during the call only; nothing is allocated per
    // datagram.
    using RawDatagramHandler = std::function<void(ByteView datagram, const sockaddr_storage& from)>;

    static std::expected<Destination, NetError> resolve(const NetEndpoint& endpoint);

    // A new non-blocking, close-on-exec descriptor of `family` (AF_INET or
    // AF_INET6) with the options that must precede bind (reusePort, v6Only).
    // The caller binds it and hands it to adopt().
    static std::expected<int, std::error_code> makeDescriptor(int family, const UdpSocketOptions& options);

    // Takes over a descriptor the caller created and bound (it is closed on
    // failure too): applies the other options, makes it non-blocking and
    // starts receiving. Each time datagrams wait, one task on `queue` drains
    // them all, calling `onDatagram` per datagram.
    static std::expected<std::unique_ptr<UdpSocket>, NetError> adopt(NetIo& io, int fd, const UdpSocketOptions& options,
                                                                     std::shared_ptr<SerialQueue> queue,
                                                                     RawDatagramHandler onDatagram);

    // Binds to `local` (port 0 picks a free port) and starts receiving.
    static std::expected<std::unique_ptr<UdpSocket>, NetError> open(NetIo& io, const NetEndpoint& local,
                                                                    std::shared_ptr<SerialQueue> queue,
                                                                    DatagramHandler onDatagram);
    ~UdpSocket();

    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // The address and port the socket is bound to.
    NetEndpoint localEndpoint() const;
    UdpBufferSizes actualBufferSizes() const;

    // Sends one datagram at once on the caller's thread (any thread); the
    // system's error when it is refused (wrong family, too large, closed).
    std::error_code sendTo(ByteView datagram, const Destination& to);
    // The same to a raw address of the socket's family.
    std::error_code sendTo(ByteView datagram, const sockaddr* to, socklen_t toLength);

    // Stops receiving and closes the socket; once it returns the handler no
    // longer starts. Idempotent; the destructor calls it.
    void close();

  private:
    class Impl;
    explicit UdpSocket(std::shared_ptr<Impl> impl);

    std::shared_ptr<Impl> impl_;
};

}  // namespace orvane
