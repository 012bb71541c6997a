#include "core/transport/CaptureCadencePolicy.h"

#include <gtest/gtest.h>

#include <climits>

namespace orvane {
namespace {

TEST(CaptureCadencePolicyTest, MinimumIntervalRates) {
    const std::pair<int, int> cases[] = {
        {120, 125}, {240, 125}, {119, 119}, {60, 62},  {61, 61},       {59, 59},
        {31, 31},   {30, 30},   {0, 30},    {-60, 30}, {INT_MAX, 125}, {INT_MIN, 30},
    };
    for (auto [target, rate] : cases) {
        EXPECT_EQ(CaptureCadencePolicy::minimumIntervalFPS(target, false), rate) << target;
        EXPECT_EQ(CaptureCadencePolicy::minimumIntervalFPS(target, true), 62) << target;
    }
    EXPECT_DOUBLE_EQ(CaptureCadencePolicy::minimumFrameIntervalSeconds(60, false), 1.0 / 62);
    EXPECT_DOUBLE_EQ(CaptureCadencePolicy::minimumFrameIntervalSeconds(144, false), 1.0 / 125);
    EXPECT_DOUBLE_EQ(CaptureCadencePolicy::minimumFrameIntervalSeconds(0, false), 1.0 / 30);
    EXPECT_DOUBLE_EQ(CaptureCadencePolicy::minimumFrameIntervalSeconds(120, true), 1.0 / 62);
}

}  // namespace
}  // namespace orvane
