#include "platform/net/PunchUdpSocket.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/common/Check.h"

namespace orvane {

namespace {

std::string familyName(int family) { return family == AF_INET6 ? "AF_INET6" : "AF_INET"; }

std::string wildcardText(int family, uint16_t port) {
    return (family == AF_INET6 ? "[::]:" : "0.0.0.0:") + std::to_string(port);
}

// The wildcard address of `family` on `port`, with its length.
std::pair<sockaddr_storage, socklen_t> wildcard(int family, uint16_t port) {
    sockaddr_storage storage{};
    if (family == AF_INET6) {
        auto& any = reinterpret_cast<sockaddr_in6&>(storage);
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(port);
        any.sin6_addr = in6addr_any;
        return {storage, sizeof(sockaddr_in6)};
    }
    auto& any = reinterpret_cast<sockaddr_in&>(storage);
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    return {storage, sizeof(sockaddr_in)};
}

}  // namespace

std::shared_ptr<PunchUdpSocket> PunchUdpSocket::make(NetIo& io, std::shared_ptr<SerialQueue> ioQueue, int family,
                                                     std::string errorDomain) {
    ORVANE_CHECK(family == AF_INET || family == AF_INET6) << "a punch socket is IPv4 or IPv6";
    return std::shared_ptr<PunchUdpSocket>(new PunchUdpSocket(io, std::move(ioQueue), family, std::move(errorDomain)));
}

PunchUdpSocket::PunchUdpSocket(NetIo& io, std::shared_ptr<SerialQueue> ioQueue, int family, std::string errorDomain)
    : io_(io), ioQueue_(std::move(ioQueue)), family_(family), errorDomain_(std::move(errorDomain)) {}

PunchUdpSocket::~PunchUdpSocket() { close(); }

uint16_t PunchUdpSocket::boundPort() const {
    std::lock_guard guard(lock_);
    return boundPort_;
}

UdpBufferSizes PunchUdpSocket::actualBufferSizes() const {
    std::lock_guard guard(lock_);
    return buffers_;
}

bool PunchUdpSocket::isClosed() const {
    std::lock_guard guard(lock_);
    return isClosed_;
}

void PunchUdpSocket::setOnDatagram(DatagramHandler handler) {
    std::lock_guard guard(lock_);
    handler_ = std::make_shared<DatagramHandler>(std::move(handler));
    stateVersion_.fetch_add(1, std::memory_order_release);
}

void PunchUdpSocket::setBeforeInstallForTesting(std::function<void()> hook) {
    std::lock_guard guard(lock_);
    beforeInstall_ = std::move(hook);
}

std::expected<void, SocketError> PunchUdpSocket::bind(const BindOptions& options) {
    UdpSocketOptions socketOptions = options.socket;
    socketOptions.reusePort = true;
    auto fd = UdpSocket::makeDescriptor(family_, socketOptions);
    if (!fd) {
        const int code = fd.error().value();
        return std::unexpected(
            SocketError{errorDomain_, code, "socket(" + familyName(family_) + ") failed: " + std::to_string(code)});
    }
    const auto [any, length] = wildcard(family_, options.port);
    if (::bind(*fd, reinterpret_cast<const sockaddr*>(&any), length) != 0) {
        const int code = errno;
        ::close(*fd);
        return std::unexpected(SocketError{
            errorDomain_, code, "bind(" + wildcardText(family_, options.port) + ") failed: " + std::to_string(code)});
    }
    return install(*fd, socketOptions);
}

std::expected<void, SocketError> PunchUdpSocket::adopt(int existingFD, const UdpSocketOptions& options) {
    if (existingFD < 0) return std::unexpected(SocketError{errorDomain_, -1, "Invalid UDP fd"});
    return install(existingFD, options);
}

std::expected<void, SocketError> PunchUdpSocket::install(int fd, const UdpSocketOptions& options) {
    uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        generation = ++nextGeneration_;
    }
    auto socket =
        UdpSocket::adopt(io_, fd, options, ioQueue_,
                         [weak = weak_from_this(), generation](ByteView datagram, const sockaddr_storage& from) {
                             if (auto self = weak.lock()) self->receive(generation, datagram, from);
                         });
    if (!socket) {
        return std::unexpected(SocketError{errorDomain_, socket.error().code.value(), socket.error().description});
    }
    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        hook = std::exchange(beforeInstall_, nullptr);
    }
    if (hook) hook();
    std::unique_ptr<UdpSocket> previous;
    {
        std::lock_guard guard(lock_);
        // A bind or close that started later has already won.
        if (generation < generation_) {
            (*socket)->close();
            return {};
        }
        generation_ = generation;
        boundPort_ = (*socket)->localEndpoint().port;
        buffers_ = (*socket)->actualBufferSizes();
        isClosed_ = false;
        std::unique_lock sendGuard(socketLock_);
        previous = std::exchange(socket_, std::move(*socket));
        stateVersion_.fetch_add(1, std::memory_order_release);
    }
    if (previous) previous->close();
    return {};
}

void PunchUdpSocket::close() {
    std::unique_ptr<UdpSocket> socket;
    {
        std::lock_guard guard(lock_);
        // Even on a closed socket the close takes a generation: a bind in
        // flight since before it must not open the socket after it.
        generation_ = ++nextGeneration_;
        if (isClosed_) return;
        isClosed_ = true;
        boundPort_ = 0;
        {
            std::unique_lock sendGuard(socketLock_);
            socket = std::move(socket_);
        }
        stateVersion_.fetch_add(1, std::memory_order_release);
    }
    if (socket) socket->close();
}

bool PunchUdpSocket::sendTo(ByteView data, const sockaddr* to, socklen_t toLength) {
    std::shared_lock guard(socketLock_);
    if (!socket_) return false;
    return !socket_->sendTo(data, to, toLength);
}

void PunchUdpSocket::refreshSnapshot(uint64_t generation) {
    std::lock_guard guard(lock_);
    snapshot_.version = stateVersion_.load(std::memory_order_acquire);
    snapshot_.active = !isClosed_ && generation_ == generation;
    snapshot_.handler = handler_;
}

void PunchUdpSocket::receive(uint64_t generation, ByteView datagram, const sockaddr_storage& from) {
    ORVANE_DCHECK(ioQueue_->isCurrent());
    // One atomic read per datagram; the lock only when something changed.
    if (snapshot_.version != stateVersion_.load(std::memory_order_acquire)) refreshSnapshot(generation);
    if (!snapshot_.active) {
        // A drain of a replaced descriptor, or of the current one after a
        // change: look again for this generation before dropping.
        refreshSnapshot(generation);
        if (!snapshot_.active) return;
    }
    if (*snapshot_.handler) (*snapshot_.handler)(datagram, from);
}

}  // namespace orvane
