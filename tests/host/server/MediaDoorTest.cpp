// The media door on its own: its flows, on virtual time and the in-memory
// network, with the owner's routing as a recorder.

#include "host/server/MediaDoor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/net/InMemoryNetwork.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t mediaPort = 49'471;

class MediaDoorTest : public ::testing::Test {
  protected:
    void TearDown() override {
        queue->async([&] { door->close(); });
        runtime.runUntilIdle();
    }
    void deliverFrom(int host, Bytes datagram = {1, 2, 3}, uint16_t port = 5000) {
        network.deliverUdp(mediaPort, {.address = "10.0.0." + std::to_string(host), .port = port}, std::move(datagram));
        runtime.runUntilIdle();
    }

    VirtualRuntime runtime;
    InMemoryNetwork network;
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("test.server");
    std::vector<size_t> routed;  // the size of each routed datagram
    std::shared_ptr<MediaDoor> door = std::make_shared<MediaDoor>(MediaDoor::Dependencies{
        .network = network,
        .clock = runtime.clock(),
        .port = mediaPort,
        .listenQueue = queue,
        .flowQueue = runtime.makeQueue("test.udp"),
        .log = [](const std::string&) {},
        .route =
            [this](ByteView datagram, const std::shared_ptr<UdpFlow>& flow) {
                routed.push_back(datagram.size());
                return vouchedHosts.contains(flow->remoteEndpoint().address);
            },
        .dropped = [this](const std::shared_ptr<UdpFlow>& flow) { dropped.push_back(flow->remoteEndpoint().address); },
    });
    std::set<std::string> vouchedHosts;  // datagrams from these open with the session's key
    std::vector<std::string> dropped;
};

TEST_F(MediaDoorTest, HoldsAFlowPerPeerRoutesItsDatagramsAndDropsSilentOnes) {
    std::optional<NetError> opened;
    queue->async([&] { opened = door->open(); });
    runtime.runUntilIdle();
    ASSERT_FALSE(opened);
    EXPECT_EQ(door->boundPort(), mediaPort);

    deliverFrom(1);
    deliverFrom(1, {});
    deliverFrom(2, {9});
    EXPECT_EQ(routed, (std::vector<size_t>{3, 1})) << "an empty datagram is nobody's";
    EXPECT_EQ(door->flowCount(), 2u);

    runtime.advance(MediaFlowTable::idleLimit - 1s);
    deliverFrom(2);
    runtime.advance(2s);
    door->pruneIdle();
    EXPECT_EQ(door->flowCount(), 1u) << "only the flow silent for 60 s went";
    EXPECT_EQ(door->takeFlows().size(), 1u);
    EXPECT_EQ(door->flowCount(), 0u);
}

TEST_F(MediaDoorTest, BeyondItsCapacityTheLeastRecentlyHeardFlowGoes) {
    queue->async([&] { (void)door->open(); });
    runtime.runUntilIdle();
    for (int host = 1; host <= int(MediaFlowTable::capacity) + 1; ++host) {
        deliverFrom(host);
        runtime.advance(10ms);
    }
    EXPECT_EQ(door->flowCount(), MediaFlowTable::capacity);
    EXPECT_EQ(network.udpFlowCount(mediaPort), MediaFlowTable::capacity);
    queue->async([&] { door->close(); });
    runtime.runUntilIdle();
    EXPECT_EQ(door->flowCount(), 0u);
    EXPECT_EQ(door->boundPort(), 0u);
}

TEST_F(MediaDoorTest, StrangersSprayingManyPortsNeverEvictALiveFlow) {
    queue->async([&] { (void)door->open(); });
    runtime.runUntilIdle();
    vouchedHosts.insert("::ffff:10.0.0.1");
    deliverFrom(1);  // the client's flow, vouched for by its session
    for (uint16_t port = 1; port <= 100; ++port) {
        deliverFrom(66, {7}, port);
        runtime.advance(5ms);
    }
    EXPECT_EQ(door->flowCount(), MediaFlowTable::capacity);
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "::ffff:10.0.0.1"), 0);
    EXPECT_EQ(dropped.size(), 100u - (MediaFlowTable::capacity - 1));
    const size_t routedBefore = routed.size();
    deliverFrom(1);
    EXPECT_EQ(routed.size(), routedBefore + 1) << "the live flow still carries the client's datagrams";

    // Once it has been silent past the hold, it competes like any other.
    runtime.advance(MediaFlowTable::vouchedHold + 1s);
    vouchedHosts.clear();
    for (uint16_t port = 200; port < 200 + MediaFlowTable::capacity; ++port) deliverFrom(66, {7}, port);
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "::ffff:10.0.0.1"), 1);
}

}  // namespace
}  // namespace orvane
