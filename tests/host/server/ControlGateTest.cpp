#include "host/server/ControlGate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common/ByteOrder.h"
#include "core/common/Log.h"
#include "core/control/ControlFraming.h"
#include "core/security/PairingCrypto.h"
#include "platform/net/InMemoryStreamConnection.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The gate on virtual time, over in-memory connections.
class ControlGateTest : public ::testing::Test {
  protected:
    struct Let {
        std::string source;
        AdmittedHello admitted;
        std::shared_ptr<StreamConnection> connection;
    };

    void SetUp() override {
        gate = std::make_shared<ControlGate>(
            ControlGate::Dependencies{
                .runtime = runtime,
                .queue = queue,
                .pairingSecret = [this] { return secret; },
                .acceptNonce =
                    [this](ByteView nonce, std::optional<int64_t>) {
                        ++nonceOffers;
                        return nonces.insert(Bytes(nonce.begin(), nonce.end())).second;
                    },
                .onAdmitted =
                    [this](std::shared_ptr<StreamConnection> connection, std::string source, AdmittedHello hello) {
                        let.push_back({std::move(source), std::move(hello), std::move(connection)});
                    },
                .refusedPeerLog = refusedPeers,
            },
            ControlGate::Params{.capacity = 3, .perSourceLimit = 2});
    }
    void TearDown() override {
        queue->async([this] { gate->closeAll(); });
        runtime.runUntilIdle();
    }

    std::shared_ptr<InMemoryStreamPeer> connect(const std::string& address) {
        auto [connection, peer] = InMemoryStreamConnection::makePair({.address = address, .port = ++nextPort});
        queue->async([this, connection = connection] { gate->admit(connection); });
        runtime.runUntilIdle();
        return peer;
    }
    ControlMessage::Hello hello(uint8_t nonceFill, bool valid = true) {
        ControlMessage::Hello made{.deviceName = "iPad", .nonce = Bytes(16, nonceFill)};
        made.authHMAC = *PairingCrypto::computeHandshakeHMAC(secret, made.nonce, made.deviceName);
        if (!valid) made.authHMAC[0] ^= 1;
        return made;
    }
    ControlGate::DebugState debug() { return gate->debugState(); }

    VirtualRuntime runtime;
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("com.vardel.orvane.host.server");
    std::shared_ptr<RefusedPeerLog> refusedPeers = std::make_shared<RefusedPeerLog>(runtime.clock());
    std::string secret = PairingCrypto::generateSecretKeyBase64();
    std::shared_ptr<ControlGate> gate;
    std::set<Bytes> nonces;
    int nonceOffers = 0;
    std::vector<Let> let;
    uint16_t nextPort = 40000;
};

TEST_F(ControlGateTest, AValidHelloIsHandedOnWithWhatFollowedItAndItsNonceUsedOnce) {
    auto peer = connect("192.0.2.1");
    Bytes bytes = *ControlFraming::encode(hello(1));
    const Bytes heartbeat = *ControlFraming::encode(ControlMessage::Heartbeat{.timestampUs = 7});
    bytes.insert(bytes.end(), heartbeat.begin(), heartbeat.end());
    // Split mid-frame: the hello is read across two receives.
    peer->send(ByteView(bytes).first(10));
    runtime.runUntilIdle();
    EXPECT_TRUE(let.empty());
    peer->send(ByteView(bytes).subspan(10));
    runtime.runUntilIdle();
    ASSERT_EQ(let.size(), 1u);
    EXPECT_EQ(let[0].source, "192.0.2.1");
    EXPECT_EQ(let[0].admitted.hello, hello(1));
    EXPECT_EQ(let[0].admitted.following, heartbeat);
    EXPECT_EQ(nonceOffers, 1);
    EXPECT_TRUE(debug().waitingSources.empty());
    EXPECT_FALSE(peer->isCancelled());
}

TEST_F(ControlGateTest, ARefusedHelloIsAnsweredItsPlaceFreedAtOnceAndItIsClosed150msLater) {
    ScopedLogCapture capture;
    auto peer = connect("192.0.2.1");
    connect("192.0.2.2");
    connect("192.0.2.3");
    peer->send(*ControlFraming::encode(hello(1, false)));
    runtime.runUntilIdle();
    EXPECT_EQ(nonceOffers, 0);
    EXPECT_EQ(debug().waitingSources, (std::vector<std::string>{"192.0.2.2", "192.0.2.3"}));
    Bytes answer = peer->received();
    auto message = ControlFraming::decodeNext(answer, ControlFraming::preAuthMaxFrameBytes);
    ASSERT_TRUE(message && *message);
    ASSERT_TRUE((*message)->get<ControlMessage::AuthRejected>());
    EXPECT_EQ((*message)->get<ControlMessage::AuthRejected>()->reason, "配对密钥验证失败，请重新扫描 Mac 二维码。");
    const auto lines = capture->messages(RefusedPeerLog::loggerTag);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "refused 192.0.2.1: hello: Authentication failed for iPad");
    // A newcomer takes the freed place without pushing anybody out.
    auto newcomer = connect("192.0.2.4");
    EXPECT_EQ(debug().evicted, 0u);
    runtime.advance(149ms);
    EXPECT_FALSE(peer->isCancelled());
    runtime.advance(1ms);
    EXPECT_TRUE(peer->isCancelled());
    EXPECT_TRUE(let.empty());
}

TEST_F(ControlGateTest, WhenFullTheLongestSilentGoesAndAnAddressHoldsTwoPlaces) {
    auto first = connect("192.0.2.1");
    runtime.advance(1s);
    auto second = connect("192.0.2.2");
    runtime.advance(1s);
    auto third = connect("192.0.2.1");
    // The first speaks (half a frame): the second is now the most silent.
    first->send(Bytes{0, 0});
    runtime.advance(1s);
    EXPECT_TRUE(connect("192.0.2.1")->isCancelled());
    auto fourth = connect("192.0.2.3");
    EXPECT_TRUE(second->isCancelled());
    EXPECT_FALSE(first->isCancelled());
    EXPECT_FALSE(third->isCancelled());
    EXPECT_FALSE(fourth->isCancelled());
    EXPECT_EQ(debug().waitingSources, (std::vector<std::string>{"192.0.2.1", "192.0.2.1", "192.0.2.3"}));
    EXPECT_EQ(debug().evicted, 1u);
}

TEST_F(ControlGateTest, HellosBeingCheckedAreNeverEvictedAndANewcomerWithNoRoomIsCountedNotLogged) {
    ScopedLogCapture capture;
    std::vector<std::shared_ptr<InMemoryStreamPeer>> peers;
    for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) peers.push_back(connect(address));
    // All three hellos arrive, and their checks queue up behind connections
    // the listener hands over meanwhile.
    for (size_t i = 0; i < peers.size(); ++i) peers[i]->send(*ControlFraming::encode(hello(uint8_t(i + 1))));
    std::vector<std::shared_ptr<InMemoryStreamPeer>> late;
    std::vector<std::shared_ptr<InMemoryStreamConnection>> lateConnections;
    for (int i = 0; i < 5; ++i) {
        auto [connection, peer] =
            InMemoryStreamConnection::makePair({.address = "198.51.100." + std::to_string(i), .port = 1});
        late.push_back(peer);
        lateConnections.push_back(connection);
    }
    queue->async([&] {
        for (const auto& connection : lateConnections) gate->admit(connection);
    });
    runtime.runUntilIdle();
    EXPECT_EQ(let.size(), 3u);
    for (const auto& peer : peers) EXPECT_FALSE(peer->isCancelled());
    for (const auto& peer : late) EXPECT_TRUE(peer->isCancelled());
    EXPECT_EQ(debug().refusedWhileFull, 5u);
    // One line for the first; the rest are counted into the next line.
    auto lines = capture->messages(ControlGate::loggerTag);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "connections refused with no place to free: 1 (all 3 places hold hellos being checked)");
    runtime.advance(10s);
    queue->async([&] {
        auto [connection, peer] = InMemoryStreamConnection::makePair({.address = "203.0.113.1", .port = 1});
        gate->admit(connection);
    });
    runtime.runUntilIdle();
    lines = capture->messages(ControlGate::loggerTag);
    EXPECT_EQ(lines.size(), 1u) << "room again: nothing refused";
}

TEST_F(ControlGateTest, AConnectionWithoutAWholeHelloIsClosedAfterEightSeconds) {
    auto silent = connect("192.0.2.1");
    runtime.advance(4s);
    auto halfway = connect("192.0.2.2");
    halfway->send(Bytes{0, 0, 0});
    runtime.advance(3999ms);
    EXPECT_FALSE(silent->isCancelled());
    runtime.advance(1ms);
    EXPECT_TRUE(silent->isCancelled());
    EXPECT_FALSE(halfway->isCancelled());
    runtime.advance(4s);
    EXPECT_TRUE(halfway->isCancelled());
    EXPECT_TRUE(debug().waitingSources.empty());
}

// A frame that is JSON but no hello is read past, as the session would, and
// logged as a refusal once per address; the peer keeps its place until its
// deadline.
TEST_F(ControlGateTest, AHelloWithoutItsFieldsIsLoggedAsARefusal) {
    ScopedLogCapture capture;
    const std::pair<const char*, const char*> frames[] = {
        {"192.0.2.20", R"({"hello":{}})"},
        {"192.0.2.21", R"({"hello":{"deviceName":"iPad"}})"},
        {"192.0.2.22", R"({})"},
    };
    for (const auto& [address, json] : frames) {
        SCOPED_TRACE(json);
        auto peer = connect(address);
        const std::string text = json;
        Bytes frame;
        appendBigEndian(frame, static_cast<uint32_t>(text.size()));
        frame.insert(frame.end(), text.begin(), text.end());
        peer->send(frame);
        peer->send(frame);
        runtime.runUntilIdle();
        EXPECT_FALSE(peer->isCancelled());
        const auto lines = capture->messages(RefusedPeerLog::loggerTag);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), fmt::format("refused {}: {}", address, ControlChannel::unreadableMessageReason));
        queue->async([this] { gate->closeAll(); });
        runtime.runUntilIdle();
    }
    EXPECT_EQ(capture->messages(RefusedPeerLog::loggerTag).size(), std::size(frames));
    EXPECT_TRUE(let.empty());
}

TEST_F(ControlGateTest, AnUnreadableFrameOrAnOversizedLengthClosesAtOnce) {
    const Bytes cases[] = {Bytes{0, 0, 0, 0}, Bytes{0, 1, 0, 1}};
    for (const auto& bytes : cases) {
        auto peer = connect("192.0.2.1");
        peer->send(bytes);
        runtime.runUntilIdle();
        EXPECT_TRUE(peer->isCancelled());
    }
    EXPECT_TRUE(debug().waitingSources.empty());
    EXPECT_TRUE(let.empty());
}

}  // namespace
}  // namespace orvane
