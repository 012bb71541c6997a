#include "platform/net/UdpSocket.h"

#include <arpa/inet.h>

#include <array>
#include <asio.hpp>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "platform/net/HandlerQueue.h"
#include "platform/net/UdpPeerAddress.h"

namespace orvane {

class UdpSocket::Impl : public std::enable_shared_from_this<Impl> {
  public:
    Impl(std::shared_ptr<asio::io_context> context, std::shared_ptr<SerialQueue> queue, DatagramHandler onDatagram)
        : context_(std::move(context)),
          strand_(asio::make_strand(*context_)),
          socket_(strand_),
          onDatagram_(std::move(onDatagram)) {
        handlers_.bind(std::move(queue));
    }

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
        asio::post(strand_, [self = shared_from_this()] { self->receiveNext(); });
    }

    const NetEndpoint& local() const { return local_; }

    std::error_code sendTo(ByteView datagram, const Destination& to) {
        std::shared_lock guard(sendMutex_);
        if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
        const sockaddr* address = reinterpret_cast<const sockaddr*>(&to.v6);
        socklen_t length = sizeof to.v6;
        if (!isV6_) {
            if (!to.v4) return std::make_error_code(std::errc::address_family_not_supported);
            address = reinterpret_cast<const sockaddr*>(&*to.v4);
            length = sizeof *to.v4;
        }
        while (true) {
            if (::sendto(fd_, datagram.data(), datagram.size(), 0, address, length) >= 0) return {};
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
        asio::post(strand_, [self = shared_from_this()] {
            std::error_code ignored;
            self->socket_.close(ignored);
        });
        handlers_.releaseOnQueue([self = shared_from_this()] { self->onDatagram_ = nullptr; });
    }

  private:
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

    const std::shared_ptr<asio::io_context> context_;  // first: destroyed after the socket
    asio::strand<asio::io_context::executor_type> strand_;
    asio::ip::udp::socket socket_;
    HandlerQueue handlers_;
    DatagramHandler onDatagram_;
    NetEndpoint local_;
    bool isV6_ = false;
    std::shared_mutex sendMutex_;
    int fd_ = -1;  // guarded by sendMutex_
    // On the strand only. The largest UDP payload over IPv4.
    std::array<uint8_t, 65'507> buffer_{};
    asio::ip::udp::endpoint sender_;
};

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

std::error_code UdpSocket::sendTo(ByteView datagram, const Destination& to) { return impl_->sendTo(datagram, to); }

void UdpSocket::close() { impl_->close(); }

}  // namespace orvane
