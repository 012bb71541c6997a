// The media door on its own: its flows, on virtual time and the in-memory
// network, with the owner's routing as a recorder.

#include "host/server/MediaDoor.h"

#include <gtest/gtest.h>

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
    void deliverFrom(int host, Bytes datagram = {1, 2, 3}) {
        network.deliverUdp(mediaPort, {.address = "10.0.0." + std::to_string(host), .port = 5000}, std::move(datagram));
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
        .route = [this](ByteView datagram, const std::shared_ptr<UdpFlow>&) { routed.push_back(datagram.size()); },
    });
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

}  // namespace
}  // namespace orvane
