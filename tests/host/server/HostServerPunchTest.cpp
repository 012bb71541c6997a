// The punch door on virtual time: new single-UDP peers, their limit, roaming.

#include <gtest/gtest.h>

#include "core/common/Base64.h"
#include "core/common/ByteOrder.h"
#include "core/wire/PacketHeader.h"
#include "support/VirtualServer.h"

namespace orvane {
namespace {

using testing::FakeHostSession;

// A plain control datagram carrying one reliable data chunk.
struct FirstChunk {
    size_t payloadLength = 20;
    uint16_t chunkIndex = 0;
    uint16_t chunkCount = 1;
    uint8_t kind = 1;  // 1: data chunk, 2: acknowledgement
    bool encrypted = false;
    int declaredLengthDelta = 0;
};

Bytes punchDatagram(const FirstChunk& chunk) {
    PacketFlags flags;
    flags.insert(PacketFlags::reliable);
    if (chunk.encrypted) flags.insert(PacketFlags::encrypted);
    const auto declared = static_cast<uint16_t>(static_cast<int>(chunk.payloadLength) + chunk.declaredLengthDelta);
    Bytes datagram = PacketHeader::make(PacketChannel::control, flags, 1, declared, 1, 0).serialize();
    Bytes payload(chunk.payloadLength, 0);
    if (!payload.empty()) payload[0] = chunk.kind;
    if (payload.size() >= 9) {
        storeBigEndian(payload.data() + 5, chunk.chunkIndex);
        storeBigEndian(payload.data() + 7, chunk.chunkCount);
    }
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    return datagram;
}

Bytes sealedDatagram() { return punchDatagram({.encrypted = true}); }

class HostServerPunchTest : public testing::VirtualServerTest {
  protected:
    void SetUp() override {
        VirtualServerTest::SetUp();
        onServer([&] { server->startPunchCoordinator(); });
        coordinator = harness.coordinator();
        ASSERT_TRUE(coordinator);
    }

    // A datagram from 10.0.0.<host>:<port>.
    void deliver(const Bytes& datagram, int host, uint16_t port = 4000) {
        coordinator->deliver(datagram, fmt::format("10.0.0.{}", host), port);
        runtime.runUntilIdle();
    }

    size_t singleUDPCount() const { return harness.sessions->singleUDPSessions().size(); }

    std::shared_ptr<testing::FakePunchCoordinator> coordinator;
};

TEST_F(HostServerPunchTest, OnlyAPlainFirstChunkWithinItsBoundsOpensAPeer) {
    struct Case {
        const char* what;
        FirstChunk chunk;
        bool admitted;
    };
    const std::vector<Case> cases{
        {"payload 9", {.payloadLength = 9}, false},
        {"payload 10", {.payloadLength = 10}, true},
        {"payload 1070", {.payloadLength = 1070}, true},
        {"payload 1071", {.payloadLength = 1071}, false},
        {"declared one short", {.declaredLengthDelta = -1}, false},
        {"an acknowledgement", {.kind = 2}, false},
        {"index equal to count", {.chunkIndex = 3, .chunkCount = 3}, false},
        {"count 62", {.chunkIndex = 61, .chunkCount = 62}, true},
        {"count 63", {.chunkIndex = 0, .chunkCount = 63}, false},
        {"sealed", {.encrypted = true}, false},
    };
    int host = 1;
    for (const auto& [what, chunk, admitted] : cases) {
        SCOPED_TRACE(what);
        const size_t before = singleUDPCount();
        deliver(punchDatagram(chunk), host++);
        EXPECT_EQ(singleUDPCount(), before + (admitted ? 1 : 0));
    }
    // An admitted peer's session starts and gets its first datagram.
    const auto made = harness.sessions->singleUDPSessions().front();
    EXPECT_EQ(made.session->starts, 1);
    EXPECT_EQ(made.session->singleUDPOfferedTaken().size(), 1u);
    EXPECT_EQ(made.remoteIP, "10.0.0.2");
    EXPECT_EQ(made.path, NetworkPathKind::ipv4Punch);
    EXPECT_EQ(harness.sessions->contexts().back().mediaPort, 9472);
}

TEST_F(HostServerPunchTest, ATwentyFifthPeerClosesTheOldestThatIsNotActive) {
    deliver(punchDatagram({}), 1);
    auto first = harness.sessions->singleUDPSessions()[0].session;
    first->authenticate("iPhone", NetworkPathKind::ipv4Punch);
    runtime.runUntilIdle();
    ASSERT_EQ(debug().activeSession, first);
    for (int host = 2; host <= 24; ++host) deliver(punchDatagram({}), host);
    EXPECT_EQ(debug().punchSessionCount, 24u);
    for (const auto& made : harness.sessions->singleUDPSessions()) EXPECT_TRUE(made.session->closeHistory().empty());

    deliver(punchDatagram({}), 25);
    const auto made = harness.sessions->singleUDPSessions();
    EXPECT_TRUE(made[0].session->closeHistory().empty()) << "the active peer is never evicted";
    ASSERT_EQ(made[1].session->closeHistory().size(), 1u);
    EXPECT_EQ(made[1].session->closeHistory()[0],
              (FakeHostSession::Close{"Punch session limit exceeded",
                                      VirtualWorkspaceClosePolicy::preserveForGracePeriod, true}));
    EXPECT_EQ(debug().punchSessionCount, 24u);
    EXPECT_EQ(debug().punchSessionOrder.front(), "10.0.0.1:4000");
}

TEST_F(HostServerPunchTest, ASealedDatagramFromANewAddressMovesTheActivePeer) {
    harness.sessions->singleUDPSessionsConsume = false;
    deliver(punchDatagram({}), 1);
    const auto made = harness.sessions->singleUDPSessions()[0];
    made.session->migratesSealedDatagrams = true;
    made.session->authenticate("iPhone", NetworkPathKind::ipv4Punch);
    runtime.runUntilIdle();

    deliver(sealedDatagram(), 2, 5000);
    EXPECT_EQ(harness.take(harness.logLines).back(),
              "[Punch] 客户端 5G/NAT 端口无感漫游: 10.0.0.1:4000 → 10.0.0.2:5000");
    EXPECT_EQ(debug().punchSessionOrder, std::vector<std::string>{"10.0.0.2:5000"});
    ASSERT_TRUE(made.send(Bytes{1, 2, 3}));
    const auto sent = coordinator->sentDatagrams();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, "10.0.0.2");
    EXPECT_EQ(sent[0].port, 5000);

    // The old address no longer routes to it: its first chunk opens a new peer.
    deliver(punchDatagram({}), 1);
    EXPECT_EQ(harness.sessions->singleUDPSessions().size(), 2u);
}

TEST_F(HostServerPunchTest, ARelayedPeerIsKeyedByItsToken) {
    const Bytes token(16, 0xAB);
    coordinator->deliver(punchDatagram({}), "203.0.113.9", 9478, token);
    runtime.runUntilIdle();
    EXPECT_EQ(debug().punchSessionOrder, std::vector<std::string>{"relay:" + base64Encode(token)});
    EXPECT_EQ(harness.sessions->singleUDPSessions()[0].path, NetworkPathKind::encryptedRelay);
}

TEST_F(HostServerPunchTest, ADisconnectedPeerLeavesTheTables) {
    deliver(punchDatagram({}), 1);
    auto session = harness.sessions->singleUDPSessions()[0].session;
    session->close("gone", VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    runtime.runUntilIdle();
    EXPECT_EQ(debug().punchSessionCount, 0u);
    EXPECT_TRUE(debug().punchSessionOrder.empty());
    EXPECT_TRUE(debug().pendingSessionOrder.empty());
}

}  // namespace
}  // namespace orvane
