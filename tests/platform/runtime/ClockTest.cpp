#include "platform/runtime/SystemClock.h"
#include "platform/runtime/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClockTest, MonotonicTimeNeverGoesBackAndWallTimeFollowsIt) {
    VirtualClock clock(5'000'000'000, 1'000);
    clock.advance(-1s);
    clock.setMonotonicNs(1);
    EXPECT_EQ(clock.monotonicNs(), 5'000'000'000u);
    EXPECT_EQ(clock.wallMs(), 1'000);

    clock.advance(1500us);  // wall time counts whole milliseconds since it was placed
    EXPECT_EQ(clock.wallMs(), 1'001);
    EXPECT_EQ(clock.wallUs(), 1'001'500);
    clock.setWallMs(50'000);
    clock.setMonotonicNs(5'010'000'000);
    EXPECT_EQ(clock.wallMs(), 50'008);
    EXPECT_DOUBLE_EQ(clock.uptimeSeconds(), 5.01);
    EXPECT_DOUBLE_EQ(clock.mediaTimeSeconds(), 5.01);
}

TEST(SystemClockTest, DeadlinesConvertToSteadyTimeAndNeverHasNoTimePoint) {
    const SystemClock clock;
    const uint64_t now = clock.monotonicNs();
    EXPECT_NEAR(static_cast<double>(clock.wallUs()) / 1000.0, static_cast<double>(clock.wallMs()), 1000.0);
    const auto point = SystemClock::steadyTimePoint(now);
    ASSERT_TRUE(point.has_value());
    EXPECT_LE(*point, std::chrono::steady_clock::now());
    EXPECT_FALSE(SystemClock::steadyTimePoint(std::numeric_limits<uint64_t>::max()).has_value());
}

}  // namespace
}  // namespace orvane
