#include "core/reachability/IPv4PunchUDPSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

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

UdpSocketOptions punchSocketOptions(const IPv4PunchUDPSocket::BindOptions& options) {
    UdpSocketOptions socketOptions{
        .sendBufferBytes = options.sendBufferSize,
        .receiveBufferBytes = options.receiveBufferSize,
        .reusePort = false,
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
    auto socket = std::shared_ptr<IPv4PunchUDPSocket>(new IPv4PunchUDPSocket(io, runtime, std::move(ioQueue)));
    std::lock_guard guard(socket->lock_);
    socket->installCallbacks(socket->callbacks_);
    return socket;
}

IPv4PunchUDPSocket::IPv4PunchUDPSocket(NetIo& io, Runtime& runtime, std::shared_ptr<SerialQueue> ioQueue)
    : runtime_(runtime),
      ioQueue_(std::move(ioQueue)),
      socket_(PunchUdpSocket::make(io, ioQueue_, AF_INET, std::string(errorDomain))) {}

IPv4PunchUDPSocket::~IPv4PunchUDPSocket() { close(); }

uint16_t IPv4PunchUDPSocket::boundPort() const { return socket_->boundPort(); }

UdpBufferSizes IPv4PunchUDPSocket::actualBufferSizes() const { return socket_->actualBufferSizes(); }

void IPv4PunchUDPSocket::installCallbacks(std::shared_ptr<const Callbacks> callbacks) {
    callbacks_ = callbacks;
    socket_->setOnDatagram(
        [weak = weak_from_this(), callbacks = std::move(callbacks)](ByteView datagram, const sockaddr_storage& from) {
            if (auto self = weak.lock()) self->receive(*callbacks, datagram, from);
        });
}

void IPv4PunchUDPSocket::setOnOrvaneDatagram(DatagramHandler handler) {
    std::lock_guard guard(lock_);
    installCallbacks(std::make_shared<Callbacks>(Callbacks{std::move(handler), callbacks_->relay}));
}

void IPv4PunchUDPSocket::setOnOrvaneDatagramWithRelayToken(RelayTokenHandler handler) {
    std::lock_guard guard(lock_);
    installCallbacks(std::make_shared<Callbacks>(Callbacks{callbacks_->datagram, std::move(handler)}));
}

std::expected<void, SocketError> IPv4PunchUDPSocket::bind(const BindOptions& options) {
    return socket_->bind({.port = options.port, .socket = punchSocketOptions(options)});
}

std::expected<void, SocketError> IPv4PunchUDPSocket::adopt(int existingFD, const BindOptions& options) {
    return socket_->adopt(existingFD, punchSocketOptions(options));
}

void IPv4PunchUDPSocket::close() {
    // The descriptor closes first: a query that starts from now on finds it
    // closed, and one that registered before is among the waiters taken here.
    socket_->close();
    std::map<STUNBinding::TransactionID, Pending> waiters;
    {
        std::lock_guard guard(lock_);
        waiters.swap(pendingSTUN_);
    }
    for (auto& [id, waiter] : waiters) completeOnQueue(std::move(waiter.completion), std::nullopt);
}

bool IPv4PunchUDPSocket::sendRaw(ByteView data, const sockaddr_in& to) {
    return socket_->sendTo(data, reinterpret_cast<const sockaddr*>(&to), sizeof to);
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

void IPv4PunchUDPSocket::receive(const Callbacks& callbacks, ByteView datagram, const sockaddr_storage& from) {
    ORVANE_DCHECK(ioQueue_->isCurrent());
    if (STUNBinding::isBindingSuccessResponse(datagram)) {
        handleSTUNResponse(datagram);
        return;
    }
    if (from.ss_family != AF_INET) return;
    const std::string& sourceIP = sourceText(reinterpret_cast<const sockaddr_in&>(from));
    if (sourceIP.empty()) return;
    const uint16_t sourcePort = ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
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
