#pragma once

#include <netinet/in.h>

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

    static std::expected<Destination, NetError> resolve(const NetEndpoint& endpoint);

    // Binds to `local` (port 0 picks a free port) and starts receiving.
    static std::expected<std::unique_ptr<UdpSocket>, NetError> open(NetIo& io, const NetEndpoint& local,
                                                                    std::shared_ptr<SerialQueue> queue,
                                                                    DatagramHandler onDatagram);
    ~UdpSocket();

    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // The address and port the socket is bound to.
    NetEndpoint localEndpoint() const;

    // Sends one datagram at once on the caller's thread (any thread); the
    // system's error when it is refused (wrong family, too large, closed).
    std::error_code sendTo(ByteView datagram, const Destination& to);

    // Stops receiving and closes the socket; once it returns the handler no
    // longer starts. Idempotent; the destructor calls it.
    void close();

  private:
    class Impl;
    explicit UdpSocket(std::shared_ptr<Impl> impl);

    std::shared_ptr<Impl> impl_;
};

}  // namespace orvane
