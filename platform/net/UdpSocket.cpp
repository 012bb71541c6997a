#include "platform/net/UdpSocket.h"

#include <array>
#include <asio.hpp>
#include <atomic>
#include <mutex>

namespace orvane {

using asio::ip::udp;

struct UdpSocket::Impl {
    asio::io_context io;
    udp::socket socket{io};
    // The largest UDP payload over IPv4; a datagram never exceeds it.
    std::array<uint8_t, 65'507> buffer{};
    udp::endpoint sender;
    DatagramHandler onDatagram;
    std::mutex sendLock;
    std::mutex closeLock;
    std::unique_ptr<RuntimeThread> thread;
    std::atomic<bool> closed{false};

    void receiveNext() {
        socket.async_receive_from(asio::buffer(buffer), sender, [this](std::error_code error, size_t count) {
            if (error == asio::error::operation_aborted || closed) return;
            // Other errors belong to one datagram (an ICMP echo of an earlier
            // send); the socket itself is still good.
            if (!error && onDatagram) {
                onDatagram(std::span<const uint8_t>(buffer.data(), count),
                           UdpEndpoint{sender.address().to_string(), sender.port()});
            }
            receiveNext();
        });
    }
};

namespace {

std::expected<udp::endpoint, std::error_code> resolve(const UdpEndpoint& endpoint) {
    std::error_code error;
    const auto address = asio::ip::make_address(endpoint.address, error);
    if (error) return std::unexpected(error);
    return udp::endpoint(address, endpoint.port);
}

}  // namespace

std::expected<std::unique_ptr<UdpSocket>, std::error_code> UdpSocket::open(Runtime& runtime, const UdpEndpoint& local,
                                                                           DatagramHandler onDatagram) {
    const auto endpoint = resolve(local);
    if (!endpoint) return std::unexpected(endpoint.error());
    auto impl = std::make_unique<Impl>();
    std::error_code error;
    impl->socket.open(endpoint->protocol(), error);
    if (!error) impl->socket.bind(*endpoint, error);
    if (error) return std::unexpected(error);
    impl->onDatagram = std::move(onDatagram);
    impl->receiveNext();
    Impl* raw = impl.get();
    impl->thread = runtime.startThread("net-udp", [raw] { raw->io.run(); });
    return std::unique_ptr<UdpSocket>(new UdpSocket(std::move(impl)));
}

UdpSocket::UdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

UdpSocket::~UdpSocket() { close(); }

UdpEndpoint UdpSocket::localEndpoint() const {
    std::error_code error;
    const auto endpoint = impl_->socket.local_endpoint(error);
    if (error) return {};
    return {endpoint.address().to_string(), endpoint.port()};
}

std::error_code UdpSocket::sendTo(std::span<const uint8_t> datagram, const UdpEndpoint& to) {
    const auto endpoint = resolve(to);
    if (!endpoint) return endpoint.error();
    std::lock_guard guard(impl_->sendLock);
    if (impl_->closed) return asio::error::bad_descriptor;
    std::error_code error;
    impl_->socket.send_to(asio::buffer(datagram.data(), datagram.size()), *endpoint, 0, error);
    return error;
}

void UdpSocket::close() {
    std::lock_guard closing(impl_->closeLock);
    if (impl_->closed.exchange(true)) return;
    impl_->io.stop();
    if (impl_->thread) impl_->thread->join();
    std::lock_guard sending(impl_->sendLock);
    std::error_code ignored;
    impl_->socket.close(ignored);
}

}  // namespace orvane
