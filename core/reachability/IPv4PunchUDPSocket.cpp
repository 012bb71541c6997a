#include "core/reachability/IPv4PunchUDPSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "core/common/ByteOrder.h"
#include "core/common/Check.h"
#include "core/wire/OrvaneWire.h"
#include "core/wire/PacketHeader.h"

namespace orvane {

namespace {

// Class 3 is interactive video on the other platforms' service-type scale;
// AF41 is its DiffServ equivalent. Class 0 and the rest keep the default.
uint8_t trafficClassFor(int serviceClass) { return serviceClass == 3 ? 0x88 : 0; }

UdpSocketOptions punchSocketOptions(const IPv4PunchUDPSocket::BindOptions& options, bool reusePort) {
    UdpSocketOptions socketOptions{
        .sendBufferBytes = options.sendBufferSize,
        .receiveBufferBytes = options.receiveBufferSize,
        .reusePort = reusePort,
        .v6Only = false,
        .trafficClass = trafficClassFor(options.serviceClass),
        .deviceName = {},
    };
    // Pinned only to an interface that exists; otherwise silently unpinned.
    if (options.boundInterfaceName && !options.boundInterfaceName->empty() &&
        ::if_nametoindex(options.boundInterfaceName->c_str()) != 0) {
        socketOptions.deviceName = *options.boundInterfaceName;
    }
    return socketOptions;
}

}  // namespace

std::shared_ptr<IPv4PunchUDPSocket> IPv4PunchUDPSocket::make(NetIo& io, Runtime& runtime,
                                                             std::shared_ptr<SerialQueue> ioQueue) {
    if (!ioQueue) ioQueue = runtime.makeQueue(std::string(defaultQueueLabel), QualityOfService::userInteractive);
    return std::shared_ptr<IPv4PunchUDPSocket>(new IPv4PunchUDPSocket(io, runtime, std::move(ioQueue)));
}

IPv4PunchUDPSocket::IPv4PunchUDPSocket(NetIo& io, Runtime& runtime, std::shared_ptr<SerialQueue> ioQueue)
    : io_(io), runtime_(runtime), ioQueue_(std::move(ioQueue)) {}

IPv4PunchUDPSocket::~IPv4PunchUDPSocket() { close(); }

uint16_t IPv4PunchUDPSocket::boundPort() const {
    std::lock_guard guard(lock_);
    return boundPort_;
}

UdpBufferSizes IPv4PunchUDPSocket::actualBufferSizes() const {
    std::lock_guard guard(lock_);
    return buffers_;
}

void IPv4PunchUDPSocket::setOnOrvaneDatagram(DatagramHandler handler) {
    std::lock_guard guard(lock_);
    callbacks_ = std::make_shared<Callbacks>(Callbacks{std::move(handler), callbacks_->relay});
    stateVersion_.fetch_add(1, std::memory_order_release);
}

void IPv4PunchUDPSocket::setOnOrvaneDatagramWithRelayToken(RelayTokenHandler handler) {
    std::lock_guard guard(lock_);
    callbacks_ = std::make_shared<Callbacks>(Callbacks{callbacks_->datagram, std::move(handler)});
    stateVersion_.fetch_add(1, std::memory_order_release);
}

std::expected<void, SocketError> IPv4PunchUDPSocket::bind(const BindOptions& options) {
    auto fd = UdpSocket::makeDescriptor(AF_INET, punchSocketOptions(options, true));
    if (!fd) {
        const int code = fd.error().value();
        return std::unexpected(
            SocketError{std::string(errorDomain), code, "socket(AF_INET) failed: " + std::to_string(code)});
    }
    const std::string address = options.address.empty() ? "0.0.0.0" : options.address;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options.port);
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        ::close(*fd);
        return std::unexpected(
            SocketError{std::string(errorDomain), EINVAL,
                        "bind(" + address + ":" + std::to_string(options.port) + ") failed: not an IPv4 address"});
    }
    if (::bind(*fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int code = errno;
        ::close(*fd);
        return std::unexpected(
            SocketError{std::string(errorDomain), code,
                        "bind(" + address + ":" + std::to_string(options.port) + ") failed: " + std::to_string(code)});
    }
    return install(*fd, options);
}

std::expected<void, SocketError> IPv4PunchUDPSocket::adopt(int existingFD, const BindOptions& options) {
    if (existingFD < 0) return std::unexpected(SocketError{std::string(errorDomain), -1, "Invalid UDP fd"});
    return install(existingFD, options);
}

std::expected<void, SocketError> IPv4PunchUDPSocket::install(int fd, const BindOptions& options) {
    uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        generation = ++nextGeneration_;
    }
    auto socket =
        UdpSocket::adopt(io_, fd, punchSocketOptions(options, false), ioQueue_,
                         [weak = weak_from_this(), generation](ByteView datagram, const sockaddr_storage& from) {
                             if (auto self = weak.lock()) self->receive(generation, datagram, from);
                         });
    if (!socket) {
        return std::unexpected(
            SocketError{std::string(errorDomain), socket.error().code.value(), socket.error().description});
    }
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

void IPv4PunchUDPSocket::close() {
    std::unique_ptr<UdpSocket> socket;
    std::map<STUNBinding::TransactionID, Pending> waiters;
    {
        std::lock_guard guard(lock_);
        if (isClosed_) return;
        isClosed_ = true;
        generation_ = ++nextGeneration_;
        boundPort_ = 0;
        {
            std::unique_lock sendGuard(socketLock_);
            socket = std::move(socket_);
        }
        waiters.swap(pendingSTUN_);
        stateVersion_.fetch_add(1, std::memory_order_release);
    }
    for (auto& [id, waiter] : waiters) completeOnQueue(std::move(waiter.completion), std::nullopt);
    if (socket) socket->close();
}

bool IPv4PunchUDPSocket::sendRaw(ByteView data, const sockaddr_in& to) {
    std::shared_lock guard(socketLock_);
    if (!socket_) return false;
    return !socket_->sendTo(data, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool IPv4PunchUDPSocket::sendRaw(ByteView data, const std::string& toIP, uint16_t port) {
    const auto address = makeSockAddr(toIP, port);
    return address && sendRaw(data, *address);
}

bool IPv4PunchUDPSocket::sendViaRelay(ByteView payload, const sockaddr_in& relay, ByteView sessionToken16) {
    const auto frame = RelayFrame::wrap(payload, sessionToken16);
    return frame && sendRaw(*frame, relay);
}

bool IPv4PunchUDPSocket::sendViaRelay(ByteView payload, const std::string& relayIP, uint16_t relayPort,
                                      ByteView sessionToken16) {
    const auto address = makeSockAddr(relayIP, relayPort);
    return address && sendViaRelay(payload, *address, sessionToken16);
}

// --- Receive path (I/O queue).

void IPv4PunchUDPSocket::refreshSnapshot(uint64_t generation) {
    std::lock_guard guard(lock_);
    snapshot_.version = stateVersion_.load(std::memory_order_acquire);
    snapshot_.active = !isClosed_ && generation_ == generation;
    snapshot_.callbacks = callbacks_;
}

void IPv4PunchUDPSocket::receive(uint64_t generation, ByteView datagram, const sockaddr_storage& from) {
    ORVANE_DCHECK(ioQueue_->isCurrent());
    // One atomic read per datagram; the lock only when something changed.
    if (snapshot_.version != stateVersion_.load(std::memory_order_acquire)) refreshSnapshot(generation);
    if (!snapshot_.active) {
        // A drain of a replaced descriptor, or of the current one after a
        // change: look again for this generation before dropping.
        refreshSnapshot(generation);
        if (!snapshot_.active) return;
    }
    if (STUNBinding::isBindingSuccessResponse(datagram)) {
        handleSTUNResponse(datagram);
        return;
    }
    if (from.ss_family != AF_INET) return;
    const std::string& sourceIP = sourceText(reinterpret_cast<const sockaddr_in&>(from));
    if (sourceIP.empty()) return;
    const uint16_t sourcePort = ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
    const Callbacks& callbacks = *snapshot_.callbacks;
    if (RelayFrame::isFrame(datagram)) {
        Bytes payload(datagram.begin() + RelayFrame::headerSize, datagram.end());
        if (callbacks.relay) {
            Bytes token(datagram.begin() + RelayFrame::magic.size(), datagram.begin() + RelayFrame::headerSize);
            callbacks.relay(std::move(payload), sourceIP, sourcePort, true, std::move(token));
        } else if (callbacks.datagram) {
            callbacks.datagram(std::move(payload), sourceIP, sourcePort, true);
        }
        return;
    }
    if (datagram.size() < PacketHeader::byteSize) return;
    if (loadBigEndianUInt16(datagram.data()) != OrvaneWire::magic) return;
    if (callbacks.relay) {
        callbacks.relay(Bytes(datagram.begin(), datagram.end()), sourceIP, sourcePort, false, std::nullopt);
    } else if (callbacks.datagram) {
        callbacks.datagram(Bytes(datagram.begin(), datagram.end()), sourceIP, sourcePort, false);
    }
}

const std::string& IPv4PunchUDPSocket::sourceText(const sockaddr_in& from) {
    const in_addr_t raw = from.sin_addr.s_addr;
    if (raw == cachedRxIPv4Raw_ && !cachedRxIPString_.empty()) return cachedRxIPString_;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) == nullptr) {
        cachedRxIPString_.clear();
        return cachedRxIPString_;
    }
    cachedRxIPv4Raw_ = raw;
    cachedRxIPString_ = text;
    return cachedRxIPString_;
}

std::optional<sockaddr_in> IPv4PunchUDPSocket::makeSockAddr(const std::string& ip, uint16_t port) {
    if (port == 0) return std::nullopt;
    sockaddr_in address{};
    if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) return std::nullopt;
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return address;
}

}  // namespace orvane
