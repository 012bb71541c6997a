#include "core/transport/ThermalGovernorPolicy.h"

#include <gtest/gtest.h>

#include <cmath>

#include <climits>

#include "support/HostileDoubles.h"

namespace orvane {
namespace thermal_governor_policy_test {
namespace {

using Policy = ThermalGovernorPolicy;
using P = OVThermalPressure;

TEST(ThermalGovernorPolicyTest, LevelsAndTheirDerating) {
    EXPECT_EQ(label(P::critical), "critical");
    EXPECT_EQ(thermalPressureFromRawValue(2), P::serious);
    EXPECT_EQ(thermalPressureFromRawValue(4), std::nullopt);
    EXPECT_EQ(thermalPressureFromRawValue(-1), std::nullopt);
    EXPECT_TRUE(P::fair < P::serious);
    EXPECT_EQ(allOVThermalPressures.front(), P::nominal);

    EXPECT_EQ(Policy::derating(P::nominal), ThermalDerating::none);
    EXPECT_EQ(Policy::derating(P::fair), (ThermalDerating{.hudRefreshHz = 1.0, .suspendDecorativeAnimation = true}));
    EXPECT_EQ(Policy::derating(P::serious), (ThermalDerating{45, 0.8, true, true, 1.0, true, true}));
    EXPECT_EQ(Policy::derating(P::critical), (ThermalDerating{30, 0.6, true, true, 0.5, true, true}));
}

TEST(ThermalGovernorPolicyTest, CapsFrameRateAndScalesBitrate) {
    const auto cap = [](int base, ThermalDerating d) { return Policy::cappedFPS(base, d); };
    EXPECT_EQ(cap(60, Policy::derating(P::serious)), 45);
    EXPECT_EQ(cap(60, Policy::derating(P::critical)), 30);
    EXPECT_EQ(cap(30, Policy::derating(P::serious)), 30);
    EXPECT_EQ(cap(60, Policy::derating(P::nominal)), 60);
    EXPECT_EQ(cap(20, Policy::derating(P::nominal)), 24);
    EXPECT_EQ(cap(60, {.fpsCap = 10}), 24);
    EXPECT_EQ(cap(INT_MIN, {.fpsCap = INT_MAX}), 24);
    EXPECT_EQ(cap(INT_MAX, {.fpsCap = INT_MIN}), INT_MAX);

    const auto scaled = [](int base, double scale) { return Policy::scaledBitrateKbps(base, {.bitrateScale = scale}); };
    EXPECT_EQ(Policy::scaledBitrateKbps(10000, Policy::derating(P::serious)), 8000);
    EXPECT_EQ(Policy::scaledBitrateKbps(10000, Policy::derating(P::critical)), 6000);
    EXPECT_EQ(Policy::scaledBitrateKbps(300, Policy::derating(P::critical)), 500);
    EXPECT_EQ(Policy::scaledBitrateKbps(833, Policy::derating(P::critical)), 500);  // 499.8 rounds up to 500
    EXPECT_EQ(scaled(10000, 0.05), 1000);                                           // counted as 0.1
    EXPECT_EQ(scaled(1001, 0.5), 501);                                              // 500.5 away from zero
    EXPECT_EQ(scaled(999, 0.7), 699);                                               // 699.3
    EXPECT_EQ(scaled(INT_MAX, 1.0), INT_MAX);
    EXPECT_EQ(scaled(INT_MIN, 0.6), 500);
    for (double bad : test::hostileDoubles) {
        SCOPED_TRACE(bad);
        // None of the swept values lies inside [0.1, 1]: each lands on an end, NaN on 1.0.
        EXPECT_EQ(scaled(10000, bad), std::isnan(bad) || bad > 1 ? 10000 : 1000);
        EXPECT_GE(scaled(INT_MAX, bad), 500);
    }
}

TEST(ThermalGovernorPolicyTest, GovernorRaisesAtOnceAndRecoversAfterTheHold) {
    ThermalGovernorStateMachine governor(P::nominal, 10, 0);
    struct Step {
        P raw;
        double now;
        P applied;
        int fps;
        int kbps;
    };
    const Step timeline[] = {
        {P::serious, 1, P::serious, 45, 8000},      {P::fair, 5, P::serious, 45, 8000},
        {P::fair, 11, P::fair, 60, 10000},          {P::critical, 12, P::critical, 30, 6000},
        {P::nominal, 21.99, P::critical, 30, 6000}, {P::nominal, 22, P::nominal, 60, 10000},
    };
    for (const Step& step : timeline) {
        SCOPED_TRACE(step.now);
        const P applied = governor.update(step.raw, step.now);
        EXPECT_EQ(applied, step.applied);
        EXPECT_EQ(governor.raw(), step.raw);
        const ThermalDerating derating = Policy::derating(applied);
        EXPECT_EQ(Policy::cappedFPS(60, derating), step.fps);
        EXPECT_EQ(Policy::scaledBitrateKbps(10000, derating), step.kbps);
    }
    EXPECT_EQ(governor.lastChangeTime(), std::chrono::duration<double>(22));
}

TEST(ThermalGovernorPolicyTest, GovernorWithHoldsAndTimesOutOfRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ThermalGovernorStateMachine(P::fair, nan, 0).recoveryHoldSeconds(), 0);
    EXPECT_EQ(ThermalGovernorStateMachine(P::fair, -5, 0).recoveryHoldSeconds(), 0);

    // A change at a time that is not finite holds no later recovery back.
    for (double bad : test::hostileDoubles) {
        if (std::isfinite(bad)) continue;
        SCOPED_TRACE(bad);
        ThermalGovernorStateMachine governor(P::critical, 10, bad);
        EXPECT_EQ(governor.update(P::nominal, 5), P::nominal);
        EXPECT_EQ(governor.update(P::serious, bad), P::serious);
        EXPECT_EQ(governor.update(P::fair, 6), P::fair);
        EXPECT_EQ(governor.update(P::serious, 7), P::serious);
        EXPECT_EQ(governor.update(P::nominal, 8), P::serious);  // held: known change at 7
    }
    ThermalGovernorStateMachine infiniteHold(P::nominal, std::numeric_limits<double>::infinity(), 0);
    EXPECT_EQ(infiniteHold.update(P::critical, 1), P::critical);
    EXPECT_EQ(infiniteHold.update(P::nominal, 1e300), P::critical);
}

}  // namespace
}  // namespace thermal_governor_policy_test
}  // namespace orvane
