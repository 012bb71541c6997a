// The punch door on its own: its peer table and coordinator, with the owner's
// hooks as plain recorders and fake sessions answering datagrams.

#include "host/server/PunchPeers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/common/ByteOrder.h"
#include "core/wire/PacketHeader.h"
#include "support/FakeHostSession.h"
#include "support/FakePunchCoordinator.h"

namespace orvane {
namespace punch_peers_test {
namespace {

using testing::FakeHostSession;
using testing::FakePunchCoordinator;

// A new peer's first datagram (one plain reliable data chunk), or a sealed one.
Bytes datagram(bool sealed = false) {
    PacketFlags flags;
    flags.insert(PacketFlags::reliable);
    if (sealed) flags.insert(PacketFlags::encrypted);
    Bytes bytes = PacketHeader::make(PacketChannel::control, flags, 1, 20, 1, 0).serialize();
    Bytes payload(20, 0);
    payload[0] = 1;
    storeBigEndian(payload.data() + 7, uint16_t{1});
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

class PunchPeersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        peers = std::make_shared<PunchPeers>(PunchPeers::Dependencies{
            .makeCoordinator =
                [this](HostPunchCoordinatorConfig config) {
                    coordinator = std::make_shared<FakePunchCoordinator>(std::move(config));
                    return coordinator;
                },
            .hostID = "HOST-1",
            .punchPort = 9472,
            .secretKey = [] { return std::string("secret"); },
            .activeSession = [this] { return active; },
            .makeSession =
                [this](SingleUDPRawSend, const PunchDatagram&, uint16_t, PunchPeers::SessionEndHook onEnded) {
                    auto session = std::make_shared<FakeHostSession>();
                    session->consumesSingleUDP = true;
                    made.push_back(session);
                    endHooks.push_back(std::move(onEnded));
                    return session;
                },
            .filePending =
                [this](const std::shared_ptr<HostSessionInterface>&,
                       const std::vector<std::shared_ptr<HostSessionInterface>>& evicted) {
                    ++filed;
                    evictedCount += evicted.size();
                },
            .log = [this](const std::string& line) { lines.push_back(line); },
            .onNATUpdated = [](const NATMappingSnapshot&) {},
            .onPeerRemoved = [this] { ++removals; },
        });
        peers->start();
        ASSERT_TRUE(coordinator);
    }
    void deliverFrom(int host, uint16_t port = 4000, bool sealed = false) {
        coordinator->deliver(datagram(sealed), fmt::format("10.0.0.{}", host), port);
    }

    std::shared_ptr<PunchPeers> peers;
    std::shared_ptr<FakePunchCoordinator> coordinator;
    std::shared_ptr<HostSessionInterface> active;
    std::vector<std::shared_ptr<FakeHostSession>> made;
    std::vector<PunchPeers::SessionEndHook> endHooks;
    std::vector<std::string> lines;
    int filed = 0;
    size_t evictedCount = 0;
    int removals = 0;
};

TEST_F(PunchPeersTest, KnownPeersGoToTheirSessionAndEndedOnesAreForgotten) {
    deliverFrom(1);
    deliverFrom(1);
    deliverFrom(2);
    ASSERT_EQ(made.size(), 2u) << "the second datagram of 10.0.0.1 went to its session";
    EXPECT_EQ(made[0]->singleUDPOffered.size(), 2u);
    EXPECT_EQ(peers->debugState(),
              (PunchPeers::DebugState{
                  .peerOrder = {"10.0.0.1:4000", "10.0.0.2:4000"}, .peerCount = 2, .hasCoordinator = true}));
    endHooks[0](made[0]);
    EXPECT_EQ(peers->debugState().peerOrder, (std::vector<std::string>{"10.0.0.2:4000"}));
    EXPECT_EQ(removals, 1);
    peers->stop();
    EXPECT_FALSE(peers->debugState().hasCoordinator);
    EXPECT_EQ(coordinator->stops, 1);
    EXPECT_EQ(peers->takeSessions().size(), 1u);
    EXPECT_EQ(peers->debugState().peerCount, 0u);
}

TEST_F(PunchPeersTest, BeyondTheLimitTheOldestPeerButNeverTheActiveOneIsClosed) {
    deliverFrom(1);
    active = made[0];
    for (int host = 2; host <= int(PunchSessionTable::limit) + 1; ++host) deliverFrom(host);
    EXPECT_EQ(filed, int(PunchSessionTable::limit) + 1);
    EXPECT_EQ(evictedCount, 1u);
    EXPECT_TRUE(made[0]->closeHistory().empty()) << "the active peer stays";
    ASSERT_EQ(made[1]->closeHistory().size(), 1u);
    EXPECT_EQ(made[1]->closeHistory()[0].reason, std::string(PunchPeers::limitReason));
}

TEST_F(PunchPeersTest, TheActivePeerRoamsToTheAddressItsSealedDatagramCameFrom) {
    deliverFrom(1);
    active = made[0];
    made[0]->consumesSingleUDP = false;
    made[0]->migratesSealedDatagrams = true;
    deliverFrom(9, 5000, true);
    EXPECT_EQ(made.size(), 1u) << "no new peer for a roaming one";
    EXPECT_EQ(peers->debugState().peerOrder, (std::vector<std::string>{"10.0.0.9:5000"}));
    EXPECT_EQ(lines.back(), "[Punch] 客户端 5G/NAT 端口无感漫游: 10.0.0.1:4000 → 10.0.0.9:5000");
}

}  // namespace
}  // namespace punch_peers_test
}  // namespace orvane
