#include "platform/system/SimulatedNotificationBus.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

constexpr const char* railDidUpdate = "com.quenlyworks.ecosystem.windowRailDidUpdate";

TEST(SimulatedNotificationBusTest, TwoSimulatedAppsHearEachOtherWithTheSendersPid) {
    VirtualRuntime runtime;
    auto bus = SimulatedNotificationBus::make(runtime);
    auto host = bus->centerForProcess(4100);
    auto sibling = bus->centerForProcess(4200);
    EXPECT_EQ(host, bus->centerForProcess(4100));
    EXPECT_EQ(4200, sibling->processId());

    std::vector<DistributedNotification> heardByHost, heardBySibling;
    ASSERT_NE(0u, host->addObserver(railDidUpdate, [&](const auto& n) { heardByHost.push_back(n); }));
    ASSERT_NE(0u, sibling->addObserver(railDidUpdate, [&](const auto& n) { heardBySibling.push_back(n); }));
    sibling->addObserver("com.quenlyworks.ecosystem.other", [&](const auto&) { ADD_FAILURE() << "other name"; });

    EXPECT_TRUE(sibling->post(railDidUpdate));
    EXPECT_TRUE(heardByHost.empty()) << "delivered on the delivery queue, not inside post()";
    runtime.runUntilIdle();
    EXPECT_TRUE(host->post(railDidUpdate));
    runtime.runUntilIdle();

    // Each app also hears its own post, and tells it by the pid.
    const std::vector<DistributedNotification> both = {{railDidUpdate, 4200}, {railDidUpdate, 4100}};
    EXPECT_EQ(both, heardByHost);
    EXPECT_EQ(both, heardBySibling);
}

TEST(SimulatedNotificationBusTest, ARemovedObserverHearsNothingMoreEvenWithinOneDelivery) {
    VirtualRuntime runtime;
    auto bus = SimulatedNotificationBus::make(runtime);
    auto center = bus->centerForProcess(4100);
    int second = 0;
    DistributedNotificationCenter::ObserverToken secondToken = 0;
    center->addObserver(railDidUpdate, [&](const auto&) { center->removeObserver(secondToken); });
    secondToken = center->addObserver(railDidUpdate, [&](const auto&) { ++second; });
    center->post(railDidUpdate);
    runtime.runUntilIdle();
    EXPECT_EQ(0, second);
    center->removeObserver(12345);  // unknown: ignored
}

TEST(SimulatedNotificationBusTest, NamesThatCannotTravelAreRefused) {
    VirtualRuntime runtime;
    auto center = SimulatedNotificationBus::make(runtime)->centerForProcess(1);
    for (const std::string& name :
         std::vector<std::string>{"", "windowRailDidUpdate", "a.b", "a..b.c", ".a.b.c", "a.b.c.", "a.b.1c", "a.b.c-d",
                                  "a.b.c'd", std::string(300, 'a') + ".b.c"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(DistributedNotificationCenter::isValidName(name));
        EXPECT_EQ(0u, center->addObserver(name, [](const auto&) {}));
        EXPECT_FALSE(center->post(name));
    }
    EXPECT_TRUE(DistributedNotificationCenter::isValidName("a.b.c"));
    EXPECT_TRUE(DistributedNotificationCenter::isValidName("com.x_1.y2._z"));
}

}  // namespace
}  // namespace orvane
