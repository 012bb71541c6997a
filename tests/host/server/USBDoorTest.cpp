// The USB door on its own: its one watcher, on virtual time against a USB
// daemon in memory.

#include "host/server/USBDoor.h"

#include <gtest/gtest.h>

#include "platform/runtime/VirtualRuntime.h"
#include "support/USBMuxTestDaemon.h"

namespace orvane {
namespace {

class USBDoorTest : public ::testing::Test {
  protected:
    std::shared_ptr<USBDoor> makeDoor(std::shared_ptr<StreamConnector> connector) {
        return std::make_shared<USBDoor>(USBDoor::Dependencies{
            .runtime = runtime,
            .queue = runtime.makeQueue("test.server"),
            .connector = std::move(connector),
            .hostID = "HOST-1",
            .devicePort = 9474,
            .log = [this](const std::string& line) { lines.push_back(line); },
            .onPromoted = nullptr,
        });
    }

    VirtualRuntime runtime;
    std::shared_ptr<testing::InMemoryUSBMuxDaemon> daemon = std::make_shared<testing::InMemoryUSBMuxDaemon>();
    std::vector<std::string> lines;
};

TEST_F(USBDoorTest, WithoutADaemonSocketThereIsNoDoor) {
    auto door = makeDoor(nullptr);
    door->open("Studio");
    runtime.runUntilIdle();
    EXPECT_FALSE(door->isOpen());
}

TEST_F(USBDoorTest, EachOpenReplacesTheWatcherAndCloseDropsIt) {
    auto door = makeDoor(daemon);
    door->open("Studio");
    runtime.runUntilIdle();
    EXPECT_TRUE(door->isOpen());
    ASSERT_EQ(daemon->connections().size(), 1u);

    door->open("Studio 2");
    runtime.runUntilIdle();
    ASSERT_EQ(daemon->connections().size(), 2u);
    EXPECT_TRUE(daemon->connection(0)->isCancelled()) << "the first watcher let go of the daemon";
    EXPECT_FALSE(daemon->connection(1)->isCancelled());

    door->close();
    runtime.runUntilIdle();
    EXPECT_FALSE(door->isOpen());
    EXPECT_TRUE(daemon->connection(1)->isCancelled());
}

}  // namespace
}  // namespace orvane
