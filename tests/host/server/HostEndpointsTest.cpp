// The endpoint record on its own: when it changes, what it keeps of the
// interfaces, on virtual time and the in-memory network's path monitor.

#include "host/server/HostEndpoints.h"

#include <gtest/gtest.h>

#include "platform/net/InMemoryNetwork.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/FakeNeighbours.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class HostEndpointsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        inspector->set({.lanIPv4s = {"192.168.1.20"}});
        endpoints = std::make_shared<HostEndpoints>(HostEndpoints::Dependencies{
            .runtime = runtime,
            .network = network,
            .queue = queue,
            .inspector = inspector,
            .localizedHostName = [this] { return name; },
            .identity = {.hostID = "HOST-1", .controlPort = 9470, .mediaPort = 9471},
            .secretKey = [this] { return secret; },
            .onRefreshed =
                [this](const HostEndpoints::Refresh& refresh, bool publish) {
                    refreshes.push_back({refresh.changed, publish});
                },
        });
    }
    void TearDown() override {
        queue->async([&] { endpoints->stop(); });
        runtime.runUntilIdle();
    }
    void onQueue(std::function<void()> work) {
        queue->async(std::move(work));
        runtime.runUntilIdle();
    }

    VirtualRuntime runtime;
    InMemoryNetwork network;
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("test.server");
    std::shared_ptr<testing::FakeInterfaceInspector> inspector = std::make_shared<testing::FakeInterfaceInspector>();
    std::optional<std::string> name{"Studio"};
    std::string secret = "c2VjcmV0";
    std::vector<std::pair<bool, bool>> refreshes;  // changed, published
    std::shared_ptr<HostEndpoints> endpoints;
};

TEST_F(HostEndpointsTest, TheRecordChangesWithTheAddressesOrTheNameAndOnlyTheFirstNamesTheSystem) {
    EXPECT_EQ(endpoints->hostName(), "Studio");
    EXPECT_EQ(endpoints->record().hostOS, std::optional<std::string>("macOS"));
    onQueue([&] { endpoints->refresh(false); });
    EXPECT_TRUE(refreshes.empty()) << "nothing moved, nothing asked";

    onQueue([&] { endpoints->refresh(true); });
    EXPECT_EQ(refreshes, (std::vector<std::pair<bool, bool>>{{false, true}}));
    EXPECT_EQ(endpoints->record().hostOS, std::nullopt);

    name = "Studio 2";
    inspector->set({.lanIPv4s = {"192.168.1.21"}});
    onQueue([&] { endpoints->refresh(false); });
    EXPECT_EQ(refreshes.back(), std::pair(true, false));
    EXPECT_EQ(endpoints->hostName(), "Studio 2");
    EXPECT_EQ(endpoints->record().lanIPv4, std::optional<std::string>("192.168.1.21"));

    secret = "bmV3";
    const auto rekeyed = endpoints->rekey(secret);
    EXPECT_EQ(rekeyed.secretKeyBase64, "bmV3");
    EXPECT_EQ(endpoints->record(), rekeyed);
}

TEST_F(HostEndpointsTest, PhysicalInterfacesAreKeptFromEveryPathAndTunnelsNever) {
    onQueue([&] { endpoints->startMonitoring(); });
    network.setPath(NetworkPath::from({{.name = "eth0", .index = 2}, {.name = "utun3", .index = 9}}));
    runtime.runUntilIdle();
    network.setPath(NetworkPath::from({{.name = "wlan0", .index = 3}}));
    runtime.runUntilIdle();
    EXPECT_EQ(endpoints->physicalInterface("eth0"), (NetworkInterface{.name = "eth0", .index = 2}))
        << "an interface that went away keeps its entry";
    EXPECT_TRUE(endpoints->physicalInterface("wlan0"));
    EXPECT_FALSE(endpoints->physicalInterface("utun3"));

    inspector->set({.lanIPv4s = {"10.0.0.5"}});
    runtime.advance(HostEndpoints::refreshInterval + HostEndpoints::refreshLeeway);
    EXPECT_EQ(refreshes.back(), std::pair(true, false)) << "the periodic refresh saw the new address";
}

}  // namespace
}  // namespace orvane
