#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <system_error>

#include "platform/net/UdpEndpoint.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// One bound UDP socket: sends datagrams to any address and hands every
// datagram it receives to a handler on its own I/O thread. The raw socket for
// loopback links, punching and STUN; it knows nothing of what it carries.
//
// The I/O thread comes from the Runtime but blocks in the system's poller,
// so a socket needs a runtime on real time (ThreadRuntime).
class UdpSocket {
  public:
    // Called on the I/O thread for each datagram, one at a time. The view is
    // valid only during the call. The handler must not close its own socket.
    using DatagramHandler = std::function<void(std::span<const uint8_t> datagram, const UdpEndpoint& from)>;

    // Binds to `local` (port 0 picks a free port) and starts receiving.
    static std::expected<std::unique_ptr<UdpSocket>, std::error_code> open(Runtime& runtime, const UdpEndpoint& local,
                                                                           DatagramHandler onDatagram);
    ~UdpSocket();

    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // The address and port the socket is bound to.
    UdpEndpoint localEndpoint() const;

    // Sends one datagram at once (any thread); the system's error when it is
    // refused (bad address, datagram too large, socket closed). A datagram
    // accepted here may still be lost on the way.
    std::error_code sendTo(std::span<const uint8_t> datagram, const UdpEndpoint& to);

    // Stops receiving and closes the socket; once it returns the handler no
    // longer runs. Idempotent; the destructor calls it.
    void close();

  private:
    struct Impl;
    explicit UdpSocket(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
