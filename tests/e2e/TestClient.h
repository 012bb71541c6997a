#pragma once

// A client of the host for end-to-end tests: from the host's pairing link it
// connects to the control port on the loopback, sends `hello` (version 1 or
// 2), takes the session key from `welcome`, and from then on seals and opens
// control frames as the welcome negotiated. It also seals and opens media
// datagrams with the session key. Blocking, with a time-out on every wait;
// for tests only.
//
// A single-UDP client (connectSingleUDP) speaks the same messages as reliable
// messages in control datagrams to the host's single-UDP entry: plain until
// the welcome gave the key, sealed after it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/control/ClientCapabilities.h"
#include "core/control/ControlMessage.h"
#include "core/control/HostEndpointRecord.h"
#include "core/security/PairingCrypto.h"
#include "core/wire/PacketHeader.h"
#include "platform/runtime/Runtime.h"

namespace orvane::e2e {

class TestClient {
  public:
    struct Options {
        std::string deviceName = "Test iPhone";
        ClientCapabilities capabilities{};
        // 2: the proof covers the capabilities' timestamp (set at sendHello
        // when absent); 1: no timestamp.
        int helloVersion = 2;
        uint16_t clientUDPPort = 0;
    };

    // How the last frame read from the host came. Over single UDP only
    // `sealed` is told: a message may span several datagrams.
    struct FrameInfo {
        bool sealed = false;
        uint32_t sequence = 0;
        uint8_t epoch = 0;
    };

    // The pairing link's record (secret, host) and the client's options.
    static std::expected<TestClient, std::string> fromPairingLink(std::string_view link, Options options);

    TestClient(TestClient&& other) noexcept;
    TestClient& operator=(TestClient&& other) noexcept;
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    ~TestClient();

    const HostEndpointRecord& record() const { return record_; }
    const Options& options() const { return options_; }

    // Connects to `port` on the IPv4 loopback.
    bool connect(uint16_t port);
    // Opens a UDP socket toward `port` on the IPv4 loopback (the host's
    // single-UDP entry) and runs the reliable-message layer over it on
    // `runtime`, which must outlive the client. Messages then travel there.
    bool connectSingleUDP(uint16_t port, Runtime& runtime);
    // The hello with a valid proof over `nonce` (16 fresh bytes when absent)
    // at the client's wall time `nowMs`.
    ControlMessage::Hello makeHello(int64_t nowMs, std::optional<Bytes> nonce = std::nullopt) const;
    bool sendHello(int64_t nowMs, std::optional<Bytes> nonce = std::nullopt);
    // One message, sealed with the next sequence once the welcome switched
    // sealed control on, plain before.
    bool send(const ControlMessage& message);
    // A heartbeat stamped with the wall clock, as a phone sends about once a
    // second: a streaming session that hears none for 12 s is taken for gone.
    bool sendHeartbeat();
    // What a waiting phone does about once a second: reads (and drops) what
    // the host sent meanwhile, then beats.
    bool keepAlive();
    // A message already encoded, for one too large to encode twice.
    bool sendEncoded(std::string_view json);
    bool sendRaw(ByteView bytes);

    // The next message from the host, or nothing when none came in time or
    // the host closed. A welcome gives the key and, when it says so,
    // switches sealed control on for both directions.
    std::optional<ControlMessage> receive(std::chrono::milliseconds timeout);
    // Skips messages until one of case T arrives.
    template <class T>
    std::optional<T> receiveCase(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto message = receive(left);
            if (!message) return std::nullopt;
            if (auto* found = message->get<T>()) return *found;
        }
    }
    // True once the host closed the connection within the time.
    bool waitClosed(std::chrono::milliseconds timeout);
    bool isClosedByHost() const { return closedByHost_; }

    const FrameInfo& lastFrame() const { return lastFrame_; }
    const std::optional<PairingCrypto>& sessionCrypto() const { return crypto_; }
    bool sealedControl() const { return sealed_; }

    // Media datagrams under the session key, client to host.
    std::optional<Bytes> sealDatagram(PacketChannel channel, uint32_t sequence, uint8_t epoch, uint32_t timestampUs,
                                      ByteView payload) const;
    // A host datagram opened: its header and payload.
    std::optional<std::pair<PacketHeader, Bytes>> openDatagram(ByteView datagram) const;

  private:
    class SingleUDPLink;

    TestClient(HostEndpointRecord record, Options options);
    bool readMore(std::chrono::milliseconds timeout);
    std::optional<ControlMessage> receiveSingleUDP(std::chrono::steady_clock::time_point deadline);
    bool sendOverSingleUDP(ByteView json);
    // What a welcome changes: the key, and whether control is sealed.
    void takeWelcome(const ControlMessage& message);

    HostEndpointRecord record_;
    Options options_;
    int fd_ = -1;
    Bytes buffer_;
    std::optional<PairingCrypto> crypto_;
    bool sealed_ = false;
    uint32_t txSequence_ = 0;
    bool closedByHost_ = false;
    FrameInfo lastFrame_;
    std::unique_ptr<SingleUDPLink> udp_;
};

}  // namespace orvane::e2e
