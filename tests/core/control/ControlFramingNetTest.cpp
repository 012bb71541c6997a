#include "core/control/ControlFraming.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/security/UDPReplayWindow.h"

namespace orvane {
namespace {

constexpr int timeoutMs = 2000;

// A connected pair of loopback TCP sockets, closed on destruction.
class LoopbackPair {
  public:
    LoopbackPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            if (listener >= 0) ::close(listener);
            return;
        }
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client_, reinterpret_cast<sockaddr*>(&address), length) != 0) ADD_FAILURE() << "connect";
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) == 1) host_ = ::accept(listener, nullptr, nullptr);
        if (host_ < 0) ADD_FAILURE() << "accept";
        ::close(listener);
    }
    ~LoopbackPair() {
        if (client_ >= 0) ::close(client_);
        if (host_ >= 0) ::close(host_);
    }
    int host() const { return host_; }
    int client() const { return client_; }

  private:
    int host_ = -1;
    int client_ = -1;
};

void sendAll(int socket, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd ready{socket, POLLOUT, 0};
        ASSERT_EQ(::poll(&ready, 1, timeoutMs), 1) << "send timed out";
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<size_t>(n);
    }
}

// One receiving end: its buffer, its key and the replay window of its session.
struct Receiver {
    int socket = -1;
    const PairingCrypto* crypto = nullptr;
    bool sealedFromHost = false;  // direction of the frames this end receives
    bool requireEncrypted = false;
    int64_t limit = ControlFraming::preAuthMaxFrameBytes;
    UDPReplayWindow window{};
    Bytes buffer{};

    ControlFraming::NextMessage decodeOnce() {
        auto accept = [this](uint8_t epoch, uint32_t sequence) { return epoch == 1 && window.accept(sequence); };
        return ControlFraming::decodeNextLenient(buffer, {.maxFrameBytes = limit,
                                                          .crypto = crypto,
                                                          .isHostToClient = sealedFromHost,
                                                          .requireEncrypted = requireEncrypted,
                                                          .acceptSequence = accept});
    }

    // Reads from the socket until the decoder yields a message or fails.
    ControlFraming::NextMessage receive() {
        for (int reads = 0; reads < 64; ++reads) {
            auto result = decodeOnce();
            if (!result || *result) return result;
            pollfd ready{socket, POLLIN, 0};
            if (::poll(&ready, 1, timeoutMs) != 1) break;
            uint8_t chunk[4096];
            const ssize_t n = ::recv(socket, chunk, sizeof(chunk), 0);
            if (n <= 0) break;
            buffer.insert(buffer.end(), chunk, chunk + n);
        }
        ADD_FAILURE() << "no whole frame arrived";
        return std::nullopt;
    }
};

ControlMessage received(Receiver& receiver) {
    auto result = receiver.receive();
    if (!result) {
        ADD_FAILURE() << result.error().description();
        return ControlMessage::PauseStream{};
    }
    if (!*result) return ControlMessage::PauseStream{};
    return std::move(**result);
}

class ControlFramingNetTest : public ::testing::Test {
  protected:
    const std::string secret = PairingCrypto::generateSecretKeyBase64();
    const Bytes salt = PairingCrypto::secureRandomBytes(32);
    const PairingCrypto hostCrypto = *PairingCrypto::make(secret, salt);
    const PairingCrypto clientCrypto = *PairingCrypto::make(secret, salt);
    LoopbackPair pair;
    Receiver host{.socket = pair.host(), .crypto = nullptr, .sealedFromHost = false};
    Receiver client{.socket = pair.client(), .crypto = &clientCrypto, .sealedFromHost = true};

    Bytes clientSealed(const ControlMessage& message, uint32_t sequence) {
        return *ControlFraming::encodeEncrypted(message, clientCrypto, {.sequence = sequence, .epoch = 1});
    }

    // The plain hello, then sealing switched on at both ends.
    void handshake() {
        ControlMessage::Hello hello{
            .deviceName = "iPad", .authHMAC = Bytes(32, 0xA1), .nonce = Bytes(16, 0x07), .clientUDPPort = 50000};
        sendAll(pair.client(), *ControlFraming::encode(hello));
        EXPECT_EQ(received(host), ControlMessage(hello));
        host.crypto = &hostCrypto;
        host.requireEncrypted = true;
        host.limit = ControlFraming::defaultMaxFrameBytes;
        client.requireEncrypted = true;
        client.limit = ControlFraming::defaultMaxFrameBytes;
    }
};

TEST_F(ControlFramingNetTest, HelloThenSealedFramesBothWays) {
    handshake();
    for (uint32_t sequence = 1; sequence <= 3; ++sequence) {
        const ControlMessage toClient = ControlMessage::RequestKeyframe{"host " + std::to_string(sequence)};
        sendAll(pair.host(), *ControlFraming::encodeEncrypted(
                                 toClient, hostCrypto, {.sequence = sequence, .epoch = 1, .isHostToClient = true}));
        const ControlMessage toHost = ControlMessage::Heartbeat{1000 * sequence};
        sendAll(pair.client(), clientSealed(toHost, sequence));
        EXPECT_EQ(received(client), toClient) << sequence;
        EXPECT_EQ(received(host), toHost) << sequence;
    }
}

TEST_F(ControlFramingNetTest, ReplayedSequenceIsRefusedAndStaysBuffered) {
    handshake();
    sendAll(pair.client(), clientSealed(ControlMessage::Heartbeat{1}, 1));
    sendAll(pair.client(), clientSealed(ControlMessage::Heartbeat{2}, 2));
    EXPECT_EQ(received(host), ControlMessage(ControlMessage::Heartbeat{1}));
    EXPECT_EQ(received(host), ControlMessage(ControlMessage::Heartbeat{2}));

    const Bytes replay = clientSealed(ControlMessage::Heartbeat{2}, 2);
    sendAll(pair.client(), replay);
    auto result = host.receive();
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().wire(), nullptr) << result.error().description();
    EXPECT_EQ(*result.error().wire(), (WireError{"OrvaneCore", -14, "Replayed control frame (epoch 1, sequence 2)"}));
    EXPECT_EQ(host.buffer, replay);
}

TEST_F(ControlFramingNetTest, UnknownMessageIsSkippedAndAJsonArrayRefused) {
    handshake();
    Bytes unknown = *ControlFraming::encodeEncryptedPayload(asBytes(R"({"holographicMode":{"level":3}})"), clientCrypto,
                                                            {.sequence = 1, .epoch = 1});
    sendAll(pair.client(), unknown);
    sendAll(pair.client(), clientSealed(ControlMessage::StopStream{}, 2));
    EXPECT_EQ(received(host), ControlMessage(ControlMessage::StopStream{}));
    EXPECT_TRUE(host.buffer.empty());

    sendAll(pair.client(),
            *ControlFraming::encodeEncryptedPayload(asBytes("[1,2]"), clientCrypto, {.sequence = 3, .epoch = 1}));
    auto result = host.receive();
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<json::DecodingError>(result.error().cause)) << result.error().description();
    EXPECT_TRUE(host.buffer.empty());
}

}  // namespace
}  // namespace orvane
