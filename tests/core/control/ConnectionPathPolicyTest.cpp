#include "core/control/ConnectionPathPolicy.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

TEST(ConnectionPathPolicyTest, NamesAndCaptions) {
    EXPECT_EQ(allConnectionPathPolicies,
              (std::array{ConnectionPathPolicy::autoRace, ConnectionPathPolicy::forceIPv4PunchOnly}));
    EXPECT_EQ(toString(ConnectionPathPolicy::autoRace), "autoRace");
    EXPECT_EQ(displayName(ConnectionPathPolicy::autoRace), "自动五级竞速 (LAN/IPv6/打洞)");
    EXPECT_EQ(shortName(ConnectionPathPolicy::autoRace), "自动竞速");
    EXPECT_EQ(toString(ConnectionPathPolicy::forceIPv4PunchOnly), "forceIPv4PunchOnly");
    EXPECT_EQ(displayName(ConnectionPathPolicy::forceIPv4PunchOnly), "强制 IPv4 打洞（禁用 IPv6）");
    EXPECT_EQ(shortName(ConnectionPathPolicy::forceIPv4PunchOnly), "仅 IPv4 打洞");
    EXPECT_EQ(connectionPathPolicyFromString("forceIPv4PunchOnly"), ConnectionPathPolicy::forceIPv4PunchOnly);
    EXPECT_FALSE(connectionPathPolicyFromString("AutoRace"));
    EXPECT_EQ(json::decode<ConnectionPathPolicy>(json::Json("autoRace")), ConnectionPathPolicy::autoRace);
}

}  // namespace
}  // namespace orvane
