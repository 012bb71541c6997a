#include "core/transport/LanVideoPacerPolicy.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane {
namespace lan_video_pacer_policy_test {
namespace {

using Policy = LanVideoPacerPolicy;

TEST(LanVideoPacerPolicyTest, RateLimitFollowsTheWireBudgetBetweenFloorAndCap) {
    struct Case {
        int budgetKbps;
        bool pFrameFec;
        double expectedKbps;
    };
    const Case cases[] = {
        {999, false, 110'000},    {0, false, 110'000},      {-5, false, 110'000}, {50'000, false, 110'000},
        {60'000, false, 132'000}, {80'000, false, 150'000}, {999, true, 65'000},  {20'000, true, 65'000},
        {50'000, true, 80'000},   {100'000, true, 150'000},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(Policy::effectiveRateLimitKbps(c.budgetKbps, c.pFrameFec), c.expectedKbps)
            << c.budgetKbps << " fec " << c.pFrameFec;
    }
}

TEST(LanVideoPacerPolicyTest, SpreadsShrinkWithTheFramePeriodAndTreatSlowRatesAs30) {
    EXPECT_DOUBLE_EQ(Policy::pFrameSpreadMs(60), 3.5);
    EXPECT_DOUBLE_EQ(Policy::pFrameSpreadMs(240), 1.875);
    EXPECT_DOUBLE_EQ(Policy::pFrameSpreadMs(0), 3.5);
    EXPECT_DOUBLE_EQ(Policy::keyframeSpreadMs(60), 8.0);
    EXPECT_DOUBLE_EQ(Policy::keyframeSpreadMs(120), 7.5);
    EXPECT_DOUBLE_EQ(Policy::keyframeSpreadMs(-10), 8.0);
}

TEST(LanVideoPacerPolicyTest, FrameDurationIsWireTimeOrSpreadFromThreeDatagrams) {
    struct Case {
        int wireBytes;
        int packets;
        bool keyframe;
        int fps;
        double rateKbps;
        double expectedMs;
    };
    const Case cases[] = {
        {2, 2, false, 60, 110'000, 16.0 / 110'000'000 * 1000},  // about 0.000145 ms
        {2, 3, false, 60, 110'000, 3.5},
        {2, 3, true, 60, 110'000, 8.0},
        {0, 1, false, 60, 110'000, 8.0 / 110'000'000 * 1000},  // counted as one byte
        {1'000'000, 900, false, 60, 100'000, 80.0},
        {1'000'000, 900, false, 60, 1'000, 4000.0},  // counted as 2 Mbit/s
        {1'000'000, 900, false, 60, std::numeric_limits<double>::quiet_NaN(), 4000.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(Policy::estimatedFrameDurationMs(c.wireBytes, c.packets, c.keyframe, c.fps, c.rateKbps),
                         c.expectedMs)
            << c.wireBytes << " bytes in " << c.packets;
    }
    EXPECT_NEAR(Policy::estimatedFrameDurationMs(2, 2, false, 60, 110'000), 0.000145, 0.000001);
}

TEST(LanVideoPacerPolicyTest, BacklogLimitHasAFloorAndRoomForKeyframes) {
    EXPECT_DOUBLE_EQ(Policy::maxAllowedBacklogMs(60, false), 48.0);
    EXPECT_NEAR(Policy::maxAllowedBacklogMs(20, false), 83.333, 0.001);
    EXPECT_DOUBLE_EQ(Policy::maxAllowedBacklogMs(60, true), 360.0);
    EXPECT_DOUBLE_EQ(Policy::maxAllowedBacklogMs(30, false, 10.0, 20.0), 666.6666666666666);
    EXPECT_DOUBLE_EQ(Policy::maxAllowedBacklogMs(30, true, 10.0, 20.0), 666.6666666666666);
    EXPECT_EQ(Policy::defaultLanMaxQueuedFrames, 12);
}

}  // namespace
}  // namespace lan_video_pacer_policy_test
}  // namespace orvane
