#include "tests/e2e/TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "core/common/ByteOrder.h"
#include "core/control/ControlFraming.h"
#include "core/transport/DatagramCodec.h"
#include "tests/e2e/TestClientSingleUDP.h"

namespace orvane::e2e {

std::expected<TestClient, std::string> TestClient::fromPairingLink(std::string_view link, Options options) {
    auto record = HostEndpointRecord::fromPairingURI(link);
    if (!record) return std::unexpected("not a pairing link");
    if (!PairingCrypto::make(record->secretKeyBase64, Bytes(32, 0)))
        return std::unexpected("the link's secret is not a pairing secret");
    return TestClient(std::move(*record), std::move(options));
}

TestClient::TestClient(HostEndpointRecord record, Options options)
    : record_(std::move(record)), options_(std::move(options)) {
    options_.capabilities.deviceName = options_.deviceName;
}

TestClient::TestClient(TestClient&& other) noexcept
    : record_(std::move(other.record_)),
      options_(std::move(other.options_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      crypto_(std::move(other.crypto_)),
      sealed_(other.sealed_),
      txSequence_(other.txSequence_),
      closedByHost_(other.closedByHost_),
      lastFrame_(other.lastFrame_),
      udp_(std::move(other.udp_)) {}

TestClient& TestClient::operator=(TestClient&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        record_ = std::move(other.record_);
        options_ = std::move(other.options_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        crypto_ = std::move(other.crypto_);
        sealed_ = other.sealed_;
        txSequence_ = other.txSequence_;
        closedByHost_ = other.closedByHost_;
        lastFrame_ = other.lastFrame_;
        udp_ = std::move(other.udp_);
    }
    return *this;
}

TestClient::~TestClient() {
    if (fd_ >= 0) ::close(fd_);
}

void TestClient::takeWelcome(const ControlMessage& message) {
    const auto* welcome = message.get<ControlMessage::Welcome>();
    if (!welcome) return;
    if (auto crypto = PairingCrypto::make(record_.secretKeyBase64, welcome->sessionKeySalt))
        crypto_ = std::move(*crypto);
    sealed_ = welcome->negotiatedConfig.controlAEADEnabled.value_or(false);
    txSequence_ = 0;
}

bool TestClient::connect(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

ControlMessage::Hello TestClient::makeHello(int64_t nowMs, std::optional<Bytes> nonce) const {
    ControlMessage::Hello hello{.deviceName = options_.deviceName,
                                .nonce = nonce ? std::move(*nonce) : PairingCrypto::randomNonce(16),
                                .clientUDPPort = options_.clientUDPPort,
                                .capabilities = options_.capabilities};
    if (options_.helloVersion >= 2) {
        if (!hello.capabilities.handshakeTimestampMs) hello.capabilities.handshakeTimestampMs = nowMs;
        hello.authHMAC = PairingCrypto::computeHandshakeHMACv2(record_.secretKeyBase64, hello.nonce, hello.deviceName,
                                                               *hello.capabilities.handshakeTimestampMs)
                             .value_or(Bytes{});
    } else {
        hello.capabilities.handshakeTimestampMs.reset();
        hello.authHMAC = PairingCrypto::computeHandshakeHMAC(record_.secretKeyBase64, hello.nonce, hello.deviceName)
                             .value_or(Bytes{});
    }
    return hello;
}

bool TestClient::sendHello(int64_t nowMs, std::optional<Bytes> nonce) {
    return send(makeHello(nowMs, std::move(nonce)));
}

bool TestClient::sendHeartbeat() {
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    return send(ControlMessage::Heartbeat{.timestampUs = static_cast<uint64_t>(now.count())});
}

bool TestClient::keepAlive() {
    while (receive(std::chrono::milliseconds(1))) {}
    return sendHeartbeat();
}

bool TestClient::send(const ControlMessage& message) {
    auto json = message.encode();
    return json && sendEncoded(*json);
}

bool TestClient::sendEncoded(std::string_view json) {
    if (udp_) return sendOverSingleUDP(asBytes(json));
    auto frame = sealed_ && crypto_
                     ? ControlFraming::encodeEncryptedPayload(
                           asBytes(json), *crypto_, {.sequence = ++txSequence_, .epoch = 1, .isHostToClient = false})
                     : ControlFraming::encodePlainPayload(json);
    return frame && sendRaw(*frame);
}

bool TestClient::sendRaw(ByteView bytes) {
    if (fd_ < 0) return false;
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool TestClient::readMore(std::chrono::milliseconds timeout) {
    if (fd_ < 0 || closedByHost_) return false;
    pollfd wait{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1) return false;
    uint8_t chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
        closedByHost_ = true;
        return false;
    }
    buffer_.insert(buffer_.end(), chunk, chunk + got);
    return true;
}

std::optional<ControlMessage> TestClient::receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (udp_) return receiveSingleUDP(deadline);
    for (;;) {
        if (buffer_.size() >= 4) {
            const uint32_t word = *readBigEndianUInt32(buffer_, 0);
            FrameInfo info{.sealed = (word & 0x8000'0000u) != 0};
            if (info.sealed && buffer_.size() >= 9) {
                info.sequence = *readBigEndianUInt32(buffer_, 4);
                info.epoch = buffer_[8];
            }
            auto next =
                ControlFraming::decodeNextLenient(buffer_, {.maxFrameBytes = ControlFraming::defaultMaxFrameBytes,
                                                            .crypto = crypto_ ? &*crypto_ : nullptr,
                                                            .isHostToClient = true,
                                                            .requireEncrypted = sealed_});
            if (!next) return std::nullopt;
            if (*next) {
                lastFrame_ = info;
                takeWelcome(**next);
                return std::move(**next);
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readMore(left)) return std::nullopt;
    }
}

bool TestClient::waitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closedByHost_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        (void)readMore(left);
    }
    return true;
}

std::optional<Bytes> TestClient::sealDatagram(PacketChannel channel, uint32_t sequence, uint8_t epoch,
                                              uint32_t timestampUs, ByteView payload) const {
    if (!crypto_) return std::nullopt;
    PacketFlags flags;
    flags.insert(PacketFlags::encrypted);
    const auto header = PacketHeader::make(
        channel, flags, epoch, static_cast<uint16_t>(payload.size() + PairingCrypto::tagSize), sequence, timestampUs);
    auto sealed = DatagramCodec(*crypto_, DatagramCodec::Side::client).seal(header, payload);
    if (!sealed) return std::nullopt;
    return std::move(*sealed);
}

std::optional<std::pair<PacketHeader, Bytes>> TestClient::openDatagram(ByteView datagram) const {
    if (!crypto_) return std::nullopt;
    auto opened = DatagramCodec(*crypto_, DatagramCodec::Side::client).open(datagram);
    if (!opened) return std::nullopt;
    return std::pair(opened->header, std::move(opened->payload));
}

}  // namespace orvane::e2e
