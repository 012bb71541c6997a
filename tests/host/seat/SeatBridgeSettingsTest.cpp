#include "host/seat/SeatBridgeSettings.h"

#include <gtest/gtest.h>

#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

TEST(SeatBridgeSettingsTest, DefaultsAndOverrides) {
    struct Case {
        const char* name;
        std::optional<std::string> address;
        std::optional<int64_t> port;
        SeatBridgeSettings expected;
    };
    const std::vector<Case> cases = {
        {"unset", std::nullopt, std::nullopt, {"192.168.64.1", 9475}},
        {"both set", "127.0.0.1", 19475, {"127.0.0.1", 19475}},
        {"a name is no address", "gateway.local", 0, {"192.168.64.1", 9475}},
        {"every interface is no gateway", "0.0.0.0x", 70000, {"192.168.64.1", 9475}},
        {"IPv6 is not the guests' network", "::1", -1, {"192.168.64.1", 9475}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder folder;
        UserDefaults defaults(folder / "defaults.json");
        if (c.address) {
            ASSERT_TRUE(defaults.setString(SeatBridgeSettings::gatewayIPKey, *c.address));
        }
        if (c.port) {
            ASSERT_TRUE(defaults.setInteger(SeatBridgeSettings::bridgePortKey, *c.port));
        }
        EXPECT_EQ(SeatBridgeSettings::fromUserDefaults(defaults), c.expected);
    }
}

}  // namespace
}  // namespace orvane
