#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/net/HandlerQueue.h"
#include "platform/net/NetIo.h"
#include "platform/net/UdpFlow.h"
#include "platform/net/UdpPathInspector.h"
#include "platform/net/UdpSocket.h"

namespace orvane {

// A UDP socket connected to one peer and bound to one interface
// (SO_BINDTODEVICE), optionally to a local address and port shared with a
// listener (SO_REUSEADDR): replies then leave through that interface from the
// address and port the peer already talks to. The kernel hands a connected
// socket the peer's datagrams to that address and port in preference to the
// listener, so the connection receives them and passes them to its receive
// handler.
//
// makeConnected() gives the same connection without the local bind and, when
// no interface is required, on whatever interface the routing table picks:
// the plain connected socket a best-effort path to one peer needs.
//
// Everything that can fail is set up by make(); start() only begins receiving
// and reports ready (or the failure to adopt the socket). Runs on a NetIo.
class PinnedUdpConnection final : public UdpFlow, public std::enable_shared_from_this<PinnedUdpConnection> {
    struct Passkey {};

  public:
    static std::expected<std::shared_ptr<PinnedUdpConnection>, NetError> make(NetIo& io,
                                                                              const PinnedUdpOptions& options);
    // Connected to `remote` from an ephemeral port, of `localAddress` when
    // one is given (a host held to one address); bound to
    // `requiredInterface` when one is given.
    static std::expected<std::shared_ptr<PinnedUdpConnection>, NetError> makeConnected(
        NetIo& io, const NetEndpoint& remote, const std::optional<NetworkInterface>& requiredInterface,
        const std::string& localAddress = {});
    PinnedUdpConnection(Passkey, NetIo& io, int fd, NetEndpoint remote, UdpSocket::Destination destination);
    ~PinnedUdpConnection() override;

    void setStateHandler(StateHandler handler) override;
    void setReceiveHandler(ReceiveHandler handler) override;
    void start(std::shared_ptr<SerialQueue> queue) override;
    // Refused (not connected) before start().
    std::error_code send(ByteView datagram) override;
    void cancel() override;
    const NetEndpoint& remoteEndpoint() const override { return remote_; }

    // The address and port the socket sends from, once started.
    NetEndpoint localEndpoint() const;

  private:
    // `device` null: no interface bound.
    static std::expected<std::shared_ptr<PinnedUdpConnection>, NetError> open(NetIo& io, const NetEndpoint& remote,
                                                                              const std::string* device,
                                                                              const std::optional<NetEndpoint>& local);
    void deliver(ByteView datagram);
    void report(NetState state);

    NetIo& io_;
    const NetEndpoint remote_;
    const UdpSocket::Destination destination_;
    HandlerQueue handlers_;

    mutable std::shared_mutex mutex_;
    int fd_ = -1;  // until start() hands it to the socket
    std::unique_ptr<UdpSocket> socket_;
    StateHandler onState_;
    ReceiveHandler onReceive_;
    bool cancelled_ = false;
};

}  // namespace orvane
