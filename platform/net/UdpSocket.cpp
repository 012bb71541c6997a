#include "platform/net/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <array>
#include <asio.hpp>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/common/Check.h"
#include "platform/net/HandlerQueue.h"
#include "platform/net/NetContext.h"
#include "platform/net/UdpPeerAddress.h"

namespace orvane {

class UdpSocket::Impl : public std::enable_shared_from_this<Impl> {
  public:
    Impl(std::shared_ptr<NetContext> context, std::shared_ptr<SerialQueue> queue, DatagramHandler onDatagram,
         RawDatagramHandler onRawDatagram = nullptr)
        : context_(std::move(context)),
          strand_(asio::make_strand(*context_)),
          socket_(strand_),
          onDatagram_(std::move(onDatagram)),
          onRawDatagram_(std::move(onRawDatagram)) {
        handlers_.bind(std::move(queue));
    }

    // Installs an adopted descriptor (already non-blocking and bound).
    std::optional<NetError> assign(int fd) {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            const std::error_code error(errno, std::system_category());
            ::close(fd);
            return NetError::from("getsockname udp", error);
        }
        isV6_ = local.ss_family == AF_INET6;
        std::error_code error;
        socket_.assign(isV6_ ? asio::ip::udp::v6() : asio::ip::udp::v4(), fd, error);
        if (error) {
            ::close(fd);
            return NetError::from("adopt udp", error);
        }
        fd_ = fd;
        drainFd_ = fd;
        local_ = endpointOf(local);
        buffers_ = bufferSizesOf(fd);
        return std::nullopt;
    }

    UdpBufferSizes buffers() const { return buffers_; }

    std::optional<NetError> bind(const NetEndpoint& local) {
        std::error_code error;
        const auto address = asio::ip::make_address(local.address, error);
        if (error) return NetError::from("udp address " + local.address, error);
        const asio::ip::udp::endpoint endpoint(address, local.port);
        socket_.open(endpoint.protocol(), error);
        if (!error && address.is_v6()) socket_.set_option(asio::ip::v6_only(false), error);
        if (!error) socket_.bind(endpoint, error);
        if (error) return NetError::from("bind udp " + local.address, error);
        isV6_ = address.is_v6();
        fd_ = socket_.native_handle();
        const auto bound = socket_.local_endpoint(error);
        local_ = error ? local : NetEndpoint{bound.address().to_string(), bound.port()};
        return std::nullopt;
    }

    void startReceiving() {
        if (onRawDatagram_) {
            context_->post(strand_, [self = shared_from_this()] { self->awaitReadable(); });
        } else {
            context_->post(strand_, [self = shared_from_this()] { self->receiveNext(); });
        }
    }

    const NetEndpoint& local() const { return local_; }

    std::error_code sendTo(ByteView datagram, const Destination& to) {
        const sockaddr* address = reinterpret_cast<const sockaddr*>(&to.v6);
        socklen_t length = sizeof to.v6;
        if (!isV6_) {
            if (!to.v4) return std::make_error_code(std::errc::address_family_not_supported);
            address = reinterpret_cast<const sockaddr*>(&*to.v4);
            length = sizeof *to.v4;
        }
        return sendTo(datagram, address, length);
    }

    std::error_code sendTo(ByteView datagram, const sockaddr* address, socklen_t length) {
        std::shared_lock guard(sendMutex_);
        if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
        while (true) {
            // A datagram socket never raises SIGPIPE, but the flag keeps it
            // so whatever the descriptor turns out to be.
            if (::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, address, length) >= 0) return {};
            if (errno != EINTR) return {errno, std::system_category()};
        }
    }

    void close() {
        handlers_.close();
        {
            std::unique_lock guard(sendMutex_);
            if (fd_ < 0) return;
            fd_ = -1;
        }
        if (onRawDatagram_) {
            // A drain reads the descriptor on the queue, so it closes there,
            // after the drain running now: its number is never read once
            // another socket may have been given it. Asio lets go of it
            // first (ending the wait), so that nothing here waits on a queue
            // that may never run again.
            context_->postOrRun(strand_, [self = shared_from_this()] {
                std::error_code ignored;
                if (self->socket_.is_open()) self->socket_.release(ignored);
                self->handlers_.releaseOnQueue([self] {
                    self->onRawDatagram_ = nullptr;
                    self->closeDrainDescriptor();
                });
            });
            return;
        }
        context_->postOrRun(strand_, [self = shared_from_this()] {
            std::error_code ignored;
            self->socket_.close(ignored);
        });
        handlers_.releaseOnQueue([self = shared_from_this()] { self->onDatagram_ = nullptr; });
    }

    // An adopted descriptor that asio let go of is closed here, also when the
    // queue that should have closed it is gone.
    ~Impl() {
        if (!socket_.is_open()) closeDrainDescriptor();
    }

  private:
    void closeDrainDescriptor() {
        if (drainFd_ >= 0) ::close(drainFd_);
        drainFd_ = -1;
    }

    static NetEndpoint endpointOf(const sockaddr_storage& address) {
        if (address.ss_family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            return {text, ntohs(v4.sin_port)};
        }
        return UdpPeerAddress::fromSockaddr(reinterpret_cast<const sockaddr_in6&>(address)).toEndpoint();
    }

    static UdpBufferSizes bufferSizesOf(int fd) {
        UdpBufferSizes sizes;
        socklen_t length = sizeof(int);
        ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sizes.sendBytes, &length);
        length = sizeof(int);
        ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sizes.receiveBytes, &length);
        return sizes;
    }

    // On the strand: the next readiness of the descriptor posts one drain.
    void awaitReadable() {
        if (!socket_.is_open()) return;
        socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](std::error_code error) {
            if (error || !self->socket_.is_open()) return;
            self->handlers_.post([self] { self->drain(); });
        });
    }

    // On the queue: every waiting datagram, then wait for more. The
    // descriptor stays open until this returns (see close()).
    void drain() {
        const int fd = drainFd_;
        while (handlers_.isOpen()) {
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t count = ::recvfrom(fd, receiveBuffer_.data(), receiveBuffer_.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (count < 0) {
                if (errno == EINTR) continue;
                break;  // drained, or an error that belongs to no datagram
            }
            onRawDatagram_(ByteView(receiveBuffer_.data(), static_cast<size_t>(count)), from);
        }
        // The socket may have been closed, and its NetIo destroyed, since the
        // check: the context refuses the wait then.
        if (handlers_.isOpen()) context_->post(strand_, [self = shared_from_this()] { self->awaitReadable(); });
    }

    void receiveNext() {
        if (!socket_.is_open()) return;
        socket_.async_receive_from(
            asio::buffer(buffer_), sender_, [self = shared_from_this()](std::error_code error, size_t count) {
                if (error == asio::error::operation_aborted || !self->socket_.is_open()) return;
                // Other errors belong to one datagram (an ICMP report about an
                // earlier send); the socket itself is still good.
                if (!error) {
                    self->handlers_.post(
                        [self, datagram = Bytes(self->buffer_.begin(), self->buffer_.begin() + count),
                         from = NetEndpoint{self->sender_.address().to_string(), self->sender_.port()}] {
                            if (self->onDatagram_) self->onDatagram_(datagram, from);
                        });
                }
                self->receiveNext();
            });
    }

    const std::shared_ptr<NetContext> context_;  // first: destroyed after the socket
    asio::strand<asio::io_context::executor_type> strand_;
    asio::ip::udp::socket socket_;
    HandlerQueue handlers_;
    DatagramHandler onDatagram_;
    RawDatagramHandler onRawDatagram_;  // set for adopted sockets, which drain on the queue
    NetEndpoint local_;
    UdpBufferSizes buffers_;
    bool isV6_ = false;
    std::shared_mutex sendMutex_;
    int fd_ = -1;       // guarded by sendMutex_
    int drainFd_ = -1;  // set before receiving starts; open until the queue releases it
    // On the strand only. The largest UDP payload over IPv4.
    std::array<uint8_t, 65'507> buffer_{};
    asio::ip::udp::endpoint sender_;
    // On the queue only, for drains. Larger than any datagram (65,527 bytes
    // of payload over IPv6).
    std::array<uint8_t, 65'536> receiveBuffer_{};
};

namespace {

void setIntOption(int fd, int level, int name, int value) {
    // Option results are not checked: a refused option leaves the system's
    // default, which still works.
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

std::expected<UdpSocket::Destination, NetError> UdpSocket::resolve(const NetEndpoint& endpoint) {
    const auto peer = UdpPeerAddress::parse(endpoint);
    if (!peer) {
        return std::unexpected(
            NetError::from("udp address " + endpoint.address, std::make_error_code(std::errc::invalid_argument)));
    }
    Destination destination{.v6 = peer->toSockaddr()};
    static constexpr std::array<uint8_t, 12> mappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), peer->address.begin())) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(peer->port);
        std::memcpy(&v4.sin_addr, peer->address.data() + 12, 4);
        destination.v4 = v4;
    }
    return destination;
}

std::expected<int, std::error_code> UdpSocket::makeDescriptor(int family, const UdpSocketOptions& options) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (options.reusePort) setIntOption(fd, SOL_SOCKET, SO_REUSEPORT, 1);
    if (family == AF_INET6) setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, options.v6Only ? 1 : 0);
    return fd;
}

std::expected<std::unique_ptr<UdpSocket>, NetError> UdpSocket::adopt(NetIo& io, int fd, const UdpSocketOptions& options,
                                                                     std::shared_ptr<SerialQueue> queue,
                                                                     RawDatagramHandler onDatagram) {
    ORVANE_CHECK(onDatagram) << "an adopted socket needs a datagram handler";
    if (fd < 0) {
        return std::unexpected(NetError::from("adopt udp", std::make_error_code(std::errc::bad_file_descriptor)));
    }
    if (options.receiveBufferBytes > 0) setIntOption(fd, SOL_SOCKET, SO_RCVBUF, options.receiveBufferBytes);
    if (options.sendBufferBytes > 0) setIntOption(fd, SOL_SOCKET, SO_SNDBUF, options.sendBufferBytes);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    const bool isV6 =
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.ss_family == AF_INET6;
    if (options.trafficClass != 0) {
        if (isV6) {
            setIntOption(fd, IPPROTO_IPV6, IPV6_TCLASS, options.trafficClass);
        } else {
            setIntOption(fd, IPPROTO_IP, IP_TOS, options.trafficClass);
        }
    }
    if (!options.deviceName.empty()) {
        (void)::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, options.deviceName.c_str(),
                           static_cast<socklen_t>(options.deviceName.size()));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    auto impl = std::make_shared<Impl>(io.context(), std::move(queue), nullptr, std::move(onDatagram));
    if (auto error = impl->assign(fd)) return std::unexpected(std::move(*error));
    impl->startReceiving();
    return std::unique_ptr<UdpSocket>(new UdpSocket(std::move(impl)));
}

std::expected<std::unique_ptr<UdpSocket>, NetError> UdpSocket::open(NetIo& io, const NetEndpoint& local,
                                                                    std::shared_ptr<SerialQueue> queue,
                                                                    DatagramHandler onDatagram) {
    auto impl = std::make_shared<Impl>(io.context(), std::move(queue), std::move(onDatagram));
    if (auto error = impl->bind(local)) return std::unexpected(std::move(*error));
    impl->startReceiving();
    return std::unique_ptr<UdpSocket>(new UdpSocket(std::move(impl)));
}

UdpSocket::UdpSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

UdpSocket::~UdpSocket() { close(); }

NetEndpoint UdpSocket::localEndpoint() const { return impl_->local(); }

UdpBufferSizes UdpSocket::actualBufferSizes() const { return impl_->buffers(); }

std::error_code UdpSocket::sendTo(ByteView datagram, const Destination& to) { return impl_->sendTo(datagram, to); }

std::error_code UdpSocket::sendTo(ByteView datagram, const sockaddr* to, socklen_t toLength) {
    return impl_->sendTo(datagram, to, toLength);
}

void UdpSocket::close() { impl_->close(); }

}  // namespace orvane
