// The control door on its own: its listener and advert, on virtual time and
// the in-memory network.

#include "host/server/ControlDoor.h"

#include <gtest/gtest.h>

#include "platform/net/InMemoryNetwork.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

constexpr uint16_t controlPort = 49'470;

class ControlDoorTest : public ::testing::Test {
  protected:
    void onQueue(std::function<void()> work) {
        queue->async(std::move(work));
        runtime.runUntilIdle();
    }
    std::optional<NetError> open(const std::string& name) {
        std::optional<NetError> error;
        onQueue([&] {
            error = door->open(
                [name](uint16_t port) { return ServiceRecord{.name = name, .type = "_orvane._tcp", .port = port}; });
        });
        return error;
    }

    VirtualRuntime runtime;
    InMemoryNetwork network;
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("test.server");
    std::vector<std::shared_ptr<StreamConnection>> connections;
    std::shared_ptr<ControlDoor> door = std::make_shared<ControlDoor>(ControlDoor::Dependencies{
        .network = network,
        .queue = queue,
        .port = controlPort,
        .onFailed = [](const NetError&) {},
        .onConnection = [this](std::shared_ptr<StreamConnection> connection) { connections.push_back(connection); },
    });
};

TEST_F(ControlDoorTest, AnOpenDoorAdvertisesItsPortAndHandsConnectionsOver) {
    ASSERT_FALSE(open("Studio"));
    EXPECT_TRUE(door->isOpen());
    EXPECT_EQ(door->boundPort(), controlPort);
    EXPECT_EQ(network.advertisedServices(),
              (std::vector<ServiceRecord>{{.name = "Studio", .type = "_orvane._tcp", .port = controlPort}}));
    auto peer = network.connectTcp(controlPort, {.address = "192.168.1.50", .port = 50'000});
    runtime.runUntilIdle();
    EXPECT_EQ(connections.size(), 1u);

    EXPECT_TRUE(open("Studio 2")) << "the port is taken: the open door stays as it is";
    EXPECT_EQ(network.advertisedServices()[0].name, "Studio");

    onQueue([&] { door->close(); });
    EXPECT_FALSE(door->isOpen());
    EXPECT_EQ(door->boundPort(), 0u);
    EXPECT_TRUE(network.advertisedServices().empty());
    ASSERT_FALSE(open("Studio 2"));
    EXPECT_EQ(network.advertisedServices()[0].name, "Studio 2");
}

}  // namespace
}  // namespace orvane
