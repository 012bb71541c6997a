// The test client's single-UDP path: one UDP socket toward the host's
// single-UDP entry and the reliable-message layer over it. Control datagrams
// carry the layer's payloads, plain before the welcome and sealed after it,
// each with the next sequence of the client's control channel.

#include "tests/e2e/TestClientSingleUDP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/control/ControlFraming.h"
#include "core/transport/DatagramCodec.h"

namespace orvane::e2e {

SingleUDPLinkState::SingleUDPLinkState(int socket) : fd(socket) {}

SingleUDPLinkState::~SingleUDPLinkState() { ::close(fd); }

void SingleUDPLinkState::sendPayload(ByteView payload, bool encrypted) {
    std::optional<PairingCrypto> key;
    uint32_t sequence = 0;
    {
        std::lock_guard guard(lock);
        key = crypto;
        sequence = ++txSequence;
    }
    PacketFlags flags;
    flags.insert(PacketFlags::reliable);
    const auto header =
        PacketHeader::make(PacketChannel::control, flags, 1, static_cast<uint16_t>(payload.size()), sequence, 0);
    Bytes datagram;
    if (encrypted) {
        if (!key) return;
        auto sealed = DatagramCodec(*key, DatagramCodec::Side::client).seal(header, payload);
        if (!sealed) return;
        datagram = std::move(*sealed);
    } else {
        datagram = header.serialize();
        datagram.insert(datagram.end(), payload.begin(), payload.end());
    }
    (void)::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
}

TestClient::SingleUDPLink::SingleUDPLink(int fd, Runtime& runtime)
    : state_(std::make_shared<SingleUDPLinkState>(fd)), rudp_(RUDPSession::create(runtime)) {
    rudp_->onSendRUDPPayload = [state = state_](ByteView payload, bool encrypted) {
        state->sendPayload(payload, encrypted);
    };
    rudp_->onCompleteMessageWithProtection = [state = state_](ByteView message, bool wasEncrypted) {
        std::lock_guard guard(state->lock);
        state->completed.emplace_back(Bytes(message.begin(), message.end()), wasEncrypted);
    };
    rudp_->start();
}

TestClient::SingleUDPLink::~SingleUDPLink() { rudp_->stop(); }

void TestClient::SingleUDPLink::setKey(const PairingCrypto& crypto) {
    std::lock_guard guard(state_->lock);
    state_->crypto = crypto;
}

bool TestClient::SingleUDPLink::send(ByteView message) {
    bool keyed = false;
    {
        std::lock_guard guard(state_->lock);
        keyed = state_->crypto.has_value();
    }
    return rudp_->enqueueMessage(message, keyed).has_value();
}

std::optional<std::pair<Bytes, bool>> TestClient::SingleUDPLink::next(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        {
            std::lock_guard guard(state_->lock);
            if (!state_->completed.empty()) {
                auto message = std::move(state_->completed.front());
                state_->completed.pop_front();
                return message;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Short slices: the layer may also release a message on its tick.
        readDatagrams(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(20)));
    }
}

void TestClient::SingleUDPLink::readDatagrams(std::chrono::milliseconds timeout) {
    pollfd wait{.fd = state_->fd, .events = POLLIN, .revents = 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1) return;
    Bytes buffer(65536);
    for (;;) {
        const ssize_t got = ::recv(state_->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got <= 0) return;
        ingest(ByteView(buffer.data(), static_cast<size_t>(got)));
    }
}

void TestClient::SingleUDPLink::ingest(ByteView datagram) {
    const auto header = PacketHeader::deserialize(datagram);
    if (!header || header->channel != PacketChannel::control) return;
    if (!header->flags.contains(PacketFlags::encrypted)) {
        if (datagram.size() == PacketHeader::byteSize + header->payloadLength)
            rudp_->ingest(datagram.subspan(PacketHeader::byteSize), false);
        return;
    }
    std::optional<PairingCrypto> key;
    {
        std::lock_guard guard(state_->lock);
        key = state_->crypto;
    }
    if (!key) return;
    if (auto opened = DatagramCodec(*key, DatagramCodec::Side::client).open(datagram))
        rudp_->ingest(opened->payload, true);
}

bool TestClient::connectSingleUDP(uint16_t port, Runtime& runtime) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    udp_ = std::make_unique<SingleUDPLink>(fd, runtime);
    return true;
}

bool TestClient::sendOverSingleUDP(ByteView json) { return udp_->send(json); }

std::optional<ControlMessage> TestClient::receiveSingleUDP(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto next = udp_->next(deadline);
        if (!next) return std::nullopt;
        auto decoded = ControlFraming::decodeWholeMessageLenient(next->first);
        if (!decoded || !*decoded) continue;
        lastFrame_ = {.sealed = next->second};
        takeWelcome(**decoded);
        if (crypto_ && (*decoded)->get<ControlMessage::Welcome>()) udp_->setKey(*crypto_);
        return std::move(**decoded);
    }
}

}  // namespace orvane::e2e
