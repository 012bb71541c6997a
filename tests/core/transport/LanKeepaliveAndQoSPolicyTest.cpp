#include "core/transport/LanKeepaliveAndQoSPolicy.h"

#include <gtest/gtest.h>

#include "support/HostileDoubles.h"

namespace orvane {
namespace lan_keepalive_and_qo_s_policy_test {
namespace {

using Policy = LanKeepaliveAndQoSPolicy;

TEST(LanKeepaliveAndQoSPolicyTest, PingIntervalPerPath) {
    struct Case {
        Policy::PingInput input;  // paused, local, USB
        int expectedMs;
    };
    const Case cases[] = {
        {{true, false, true}, 2000}, {{true, true, false}, 2000}, {{false, true, true}, 250},
        {{false, false, true}, 250}, {{false, true, false}, 40},  {{false, false, false}, 150},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Policy::pingIntervalMs(c.input), c.expectedMs)
            << c.input.isBackgroundPaused << c.input.isLocalHighBandwidth << c.input.isUSB;
    }
    EXPECT_EQ(Policy::clientUplinkServiceType, 3);
}

TEST(LanKeepaliveAndQoSPolicyTest, RoundTripSampleSpacing) {
    EXPECT_TRUE(Policy::shouldRecordRTTSample(10.0, 0, 5));
    EXPECT_TRUE(Policy::shouldRecordRTTSample(10.0, 9.5, 0.5));
    EXPECT_FALSE(Policy::shouldRecordRTTSample(10.0, 9.6, 0.5));
    EXPECT_TRUE(Policy::shouldRecordRTTSample(10.0, -1, 5));
    for (double bad : test::hostileDoubles) {
        EXPECT_EQ(Policy::shouldRecordRTTSample(10.0, 9.0, bad), 1.0 >= bad) << bad;  // NaN: not yet
    }
}

}  // namespace
}  // namespace lan_keepalive_and_qo_s_policy_test
}  // namespace orvane
