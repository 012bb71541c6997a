#include "core/transport/DecodeOutputBackpressurePolicy.h"

#include <gtest/gtest.h>

#include "support/HostileDoubles.h"

namespace orvane {
namespace decode_output_backpressure_policy_test {
namespace {

using Policy = DecodeOutputBackpressurePolicy;

TEST(DecodeOutputBackpressurePolicyTest, InitialiserRaisesToTheLeastValues) {
    EXPECT_EQ(Policy(0, 0, 5, 0.5), Policy(1, 1, 16, 1));
    EXPECT_EQ(Policy(INT64_MIN, -3, -1e9, -1e9), Policy(1, 1, 16, 1));
    for (double bad : test::hostileDoubles) {
        SCOPED_TRACE(bad);
        const Policy policy(2, 3, bad, bad);
        EXPECT_EQ(policy.stallGuardMs(), bad >= 16 ? bad : 16);
        EXPECT_EQ(policy.overloadFactor(), bad >= 1 ? bad : 1);
    }
    EXPECT_EQ(Policy(2, 3, 33, std::numeric_limits<double>::quiet_NaN()).overloadFactor(), 1);
}

TEST(DecodeOutputBackpressurePolicyTest, SkipsOnlyOverloadedPFramesWithABacklog) {
    const Policy policy(2, 3, 33, 1.2);
    const Policy::SkipInput overloaded{.isKeyframe = false,
                                       .presentationBacklog = 2,
                                       .msSinceLastOutput = 10,
                                       .consecutiveSkips = 0,
                                       .arrivalRateHz = 72,
                                       .refreshHz = 60};
    EXPECT_TRUE(policy.shouldSkipOutput(overloaded));  // 72 ≥ 1.2 × 60

    struct Case {
        const char* name;
        void (*change)(Policy::SkipInput&);
    };
    const Case shown[] = {
        {"keyframe", [](auto& in) { in.isKeyframe = true; }},
        {"arrival 71.9 Hz", [](auto& in) { in.arrivalRateHz = 71.9; }},
        {"refresh 0", [](auto& in) { in.refreshHz = 0; }},
        {"33 ms since the last output", [](auto& in) { in.msSinceLastOutput = 33; }},
        {"3 skips in a row", [](auto& in) { in.consecutiveSkips = 3; }},
        {"backlog 1", [](auto& in) { in.presentationBacklog = 1; }},
        {"arrival NaN", [](auto& in) { in.arrivalRateHz = std::numeric_limits<double>::quiet_NaN(); }},
        {"refresh NaN", [](auto& in) { in.refreshHz = std::numeric_limits<double>::quiet_NaN(); }},
        {"time NaN", [](auto& in) { in.msSinceLastOutput = std::numeric_limits<double>::quiet_NaN(); }},
    };
    for (const Case& c : shown) {
        SCOPED_TRACE(c.name);
        auto input = overloaded;
        c.change(input);
        EXPECT_FALSE(policy.shouldSkipOutput(input));
    }
    auto twoSkips = overloaded;
    twoSkips.consecutiveSkips = 2;
    EXPECT_TRUE(policy.shouldSkipOutput(twoSkips));
}

}  // namespace
}  // namespace decode_output_backpressure_policy_test
}  // namespace orvane
