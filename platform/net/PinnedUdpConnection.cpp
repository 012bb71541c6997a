#include "platform/net/PinnedUdpConnection.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <cstring>

#include "platform/net/UdpPeerAddress.h"

namespace orvane {

namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

std::unexpected<NetError> failure(std::string_view operation, std::error_code code) {
    return std::unexpected(NetError::from(operation, code));
}

// The local address in the socket's family: plain IPv4 for an IPv4 socket,
// any text UdpPeerAddress takes (mapped IPv4 included) for an IPv6 one.
std::expected<void, NetError> bindLocal(int fd, int family, const NetEndpoint& local) {
    const std::string operation = "bind udp " + local.address + ":" + std::to_string(local.port);
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(local.port);
        if (::inet_pton(AF_INET, local.address.c_str(), &address.sin_addr) != 1) {
            return failure(operation, std::make_error_code(std::errc::invalid_argument));
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return failure(operation, lastError());
        }
        return {};
    }
    const auto peer = UdpPeerAddress::parse(local);
    if (!peer) return failure(operation, std::make_error_code(std::errc::invalid_argument));
    const sockaddr_in6 address = peer->toSockaddr();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return failure(operation, lastError());
    }
    return {};
}

// `device`: the interface to bind to, or nothing to leave the choice to the
// routing table.
std::expected<void, NetError> setUp(int fd, int family, const NetEndpoint& remote, const std::string* device,
                                    const std::optional<NetEndpoint>& local,
                                    const UdpSocket::Destination& destination) {
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return failure("udp address reuse", lastError());
    }
    // Before bind and connect, so that the route the connection caches
    // already leaves through the interface.
    if (device && (device->empty() || ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device->c_str(),
                                                   static_cast<socklen_t>(device->size())) != 0)) {
        return failure("bind udp to device " + *device,
                       device->empty() ? std::make_error_code(std::errc::no_such_device) : lastError());
    }
    if (local) {
        if (auto bound = bindLocal(fd, family, *local); !bound) return bound;
    }
    const sockaddr* address = family == AF_INET ? reinterpret_cast<const sockaddr*>(&*destination.v4)
                                                : reinterpret_cast<const sockaddr*>(&destination.v6);
    const socklen_t length = family == AF_INET ? sizeof *destination.v4 : sizeof destination.v6;
    if (::connect(fd, address, length) != 0) {
        return failure("connect udp " + remote.address + ":" + std::to_string(remote.port), lastError());
    }
    return {};
}

}  // namespace

std::expected<std::shared_ptr<PinnedUdpConnection>, NetError> PinnedUdpConnection::make(
    NetIo& io, const PinnedUdpOptions& options) {
    return open(io, options.remote, &options.requiredInterface.name, options.localEndpoint);
}

std::expected<std::shared_ptr<PinnedUdpConnection>, NetError> PinnedUdpConnection::makeConnected(
    NetIo& io, const NetEndpoint& remote, const std::optional<NetworkInterface>& requiredInterface,
    const std::string& localAddress) {
    const auto local = localAddress.empty() ? std::nullopt : std::optional(NetEndpoint{localAddress, 0});
    return open(io, remote, requiredInterface ? &requiredInterface->name : nullptr, local);
}

std::expected<std::shared_ptr<PinnedUdpConnection>, NetError> PinnedUdpConnection::open(
    NetIo& io, const NetEndpoint& remote, const std::string* device, const std::optional<NetEndpoint>& local) {
    auto destination = UdpSocket::resolve(remote);
    if (!destination) return std::unexpected(destination.error());
    const int family = destination->v4 ? AF_INET : AF_INET6;
    auto fd = UdpSocket::makeDescriptor(family, {});
    if (!fd) return failure("udp socket", fd.error());
    if (auto made = setUp(*fd, family, remote, device, local, *destination); !made) {
        ::close(*fd);
        return std::unexpected(made.error());
    }
    return std::make_shared<PinnedUdpConnection>(Passkey{}, io, *fd, remote, *destination);
}

PinnedUdpConnection::PinnedUdpConnection(Passkey, NetIo& io, int fd, NetEndpoint remote,
                                         UdpSocket::Destination destination)
    : io_(io), remote_(std::move(remote)), destination_(destination), fd_(fd) {}

PinnedUdpConnection::~PinnedUdpConnection() { cancel(); }

void PinnedUdpConnection::setStateHandler(StateHandler handler) {
    std::unique_lock guard(mutex_);
    onState_ = std::move(handler);
}

void PinnedUdpConnection::setReceiveHandler(ReceiveHandler handler) {
    std::unique_lock guard(mutex_);
    onReceive_ = std::move(handler);
}

void PinnedUdpConnection::start(std::shared_ptr<SerialQueue> queue) {
    std::unique_lock guard(mutex_);
    if (cancelled_ || fd_ < 0) return;
    handlers_.bind(queue);
    const int fd = std::exchange(fd_, -1);
    auto adopted =
        UdpSocket::adopt(io_, fd, {}, queue, [weak = weak_from_this()](ByteView datagram, const sockaddr_storage&) {
            // Connected: only the peer's datagrams arrive.
            if (auto self = weak.lock()) self->deliver(datagram);
        });
    if (!adopted) return report(NetState::failed(adopted.error()));
    socket_ = std::move(*adopted);
    report(NetState::ready());
}

void PinnedUdpConnection::deliver(ByteView datagram) {
    ReceiveHandler handler;
    {
        std::shared_lock guard(mutex_);
        handler = onReceive_;
    }
    if (handler) handler(datagram);
}

void PinnedUdpConnection::report(NetState state) {
    handlers_.post([weak = weak_from_this(), state = std::move(state)] {
        auto self = weak.lock();
        if (!self) return;
        StateHandler handler;
        {
            std::shared_lock guard(self->mutex_);
            handler = self->onState_;
        }
        if (handler) handler(state);
    });
}

std::error_code PinnedUdpConnection::send(ByteView datagram) {
    std::shared_lock guard(mutex_);
    if (!socket_) return std::make_error_code(std::errc::not_connected);
    return socket_->sendTo(datagram, destination_);
}

void PinnedUdpConnection::cancel() {
    std::unique_ptr<UdpSocket> socket;
    StateHandler state;
    ReceiveHandler receive;
    {
        std::unique_lock guard(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        handlers_.close();
        socket = std::move(socket_);
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        state = std::move(onState_);
        receive = std::move(onReceive_);
    }
    if (socket) socket->close();
    // Dropped behind any handler that already started.
    handlers_.releaseOnQueue([state = std::move(state), receive = std::move(receive)] {});
}

NetEndpoint PinnedUdpConnection::localEndpoint() const {
    std::shared_lock guard(mutex_);
    if (socket_) return socket_->localEndpoint();
    return {};
}

}  // namespace orvane
