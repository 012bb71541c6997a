#include "core/rail/OVFerrisWheelTurntable.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane {
namespace {

using Turntable = OVFerrisWheelTurntable;
using Steps = std::vector<int64_t>;

constexpr double pitch = Turntable::topBarSlotPitch;
constexpr double ratio = Turntable::defaultTriggerRatio;

TEST(OVFerrisWheelTurntableTest, DragStepsBySlots) {
    struct Case {
        double currentX;
        Steps steps;
        double anchorX;
        double fraction;
    };
    // Begun at 100: the threshold is 0.56 × 46 = 25.76 points either way.
    const Case cases[] = {
        {126, {-1}, 146, -20.0 / 46},         {200, {-1, -1}, 192, 8.0 / 46}, {125.8, {-1}, 146, -20.2 / 46},
        {125.7, {}, 100, 25.7 / 46},          {74.2, {+1}, 54, 20.2 / 46},    {74.3, {}, 100, -25.7 / 46},
        {100 - 3 * 46, {+1, +1, +1}, -38, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currentX);
        Turntable turntable;
        turntable.begin(100);
        const auto update = turntable.update(
            {.currentX = c.currentX, .stepX = 1, .dt = 0.016, .slotPitch = pitch, .triggerRatio = ratio});
        EXPECT_EQ(update.stepDeltas, c.steps);
        EXPECT_DOUBLE_EQ(turntable.anchorX, c.anchorX);
        EXPECT_NEAR(update.dragFraction, c.fraction, 1e-12);
        EXPECT_EQ(turntable.stepsEmitted, static_cast<int64_t>(c.steps.size()));
    }
}

TEST(OVFerrisWheelTurntableTest, FractionStaysWithinItsBoundsForAnyPitch) {
    Turntable turntable;
    turntable.begin(0);
    // A pitch under 1 counts as 1; a ratio above 1 lets the drag run past a slot.
    auto update = turntable.update({.currentX = 0.9, .stepX = 0, .dt = 0.016, .slotPitch = 0.1, .triggerRatio = 2});
    EXPECT_TRUE(update.stepDeltas.empty());
    EXPECT_DOUBLE_EQ(update.dragFraction, 0.9);
    update = turntable.update({.currentX = 1.5, .stepX = 0, .dt = 0.016, .slotPitch = 0, .triggerRatio = 2});
    EXPECT_DOUBLE_EQ(update.dragFraction, 0.92);
    update = turntable.update({.currentX = -1.5, .stepX = 0, .dt = 0.016, .slotPitch = -5, .triggerRatio = 2});
    EXPECT_DOUBLE_EQ(update.dragFraction, -0.92);
}

TEST(OVFerrisWheelTurntableTest, VelocityAndFlick) {
    Turntable turntable;
    turntable.begin(0);
    (void)turntable.update({.currentX = 2, .stepX = 2, .dt = 0.001, .slotPitch = pitch, .triggerRatio = ratio});
    EXPECT_DOUBLE_EQ(turntable.velocityX, 2 / 0.004 * 0.55);  // under 4 ms counts as 4 ms
    (void)turntable.update({.currentX = 10, .stepX = 8, .dt = 0.02, .slotPitch = pitch, .triggerRatio = ratio});
    EXPECT_DOUBLE_EQ(turntable.velocityX, 8 / 0.02 * 0.55 + 275 * 0.45);
    // Not far enough (10 < 16) but fast enough (343.75 ≥ 240), to the right: back one.
    EXPECT_EQ(turntable.finishFlickDelta(10, Turntable::topBarFlickMinDisplacement, Turntable::defaultFlickMinVelocity),
              -1);

    (void)turntable.update({.currentX = 40, .stepX = 30, .dt = 0.02, .slotPitch = pitch, .triggerRatio = ratio});
    EXPECT_EQ(turntable.stepsEmitted, 1);
    EXPECT_EQ(turntable.finishFlickDelta(-300, 16, 240), 0);  // a drag that stepped does not flick
    turntable.begin(5);
    EXPECT_EQ(turntable, (Turntable{.anchorX = 5}));
}

// Values that are not finite change nothing: an infinite position would
// otherwise step without end, and NaN would stay in the velocity.
TEST(OVFerrisWheelTurntableTest, NonFiniteInputLeavesTheTurntableAlone) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const Turntable::UpdateInput good{
        .currentX = 130, .stepX = 4, .dt = 0.016, .slotPitch = pitch, .triggerRatio = ratio};
    const auto spoil = [&](double Turntable::UpdateInput::*field, double value) {
        Turntable::UpdateInput input = good;
        input.*field = value;
        return input;
    };
    using In = Turntable::UpdateInput;
    const Turntable::UpdateInput bad[] = {
        spoil(&In::currentX, inf), spoil(&In::currentX, -inf), spoil(&In::currentX, nan),
        spoil(&In::stepX, inf),    spoil(&In::stepX, nan),     spoil(&In::dt, nan),
        spoil(&In::dt, -inf),      spoil(&In::slotPitch, nan), spoil(&In::triggerRatio, -inf),
    };
    for (const auto& input : bad) {
        SCOPED_TRACE(::testing::Message() << input.currentX << " " << input.stepX << " " << input.dt << " "
                                          << input.slotPitch << " " << input.triggerRatio);
        Turntable turntable;
        turntable.begin(100);
        (void)turntable.update({.currentX = 110, .stepX = 10, .dt = 0.016, .slotPitch = pitch, .triggerRatio = ratio});
        const Turntable before = turntable;
        EXPECT_EQ(turntable.update(input), Turntable::Update{});
        EXPECT_EQ(turntable, before);
        EXPECT_EQ(turntable.update(good).stepDeltas, Steps{-1});  // the gesture goes on
    }

    Turntable fromInfinity;
    fromInfinity.begin(inf);
    EXPECT_EQ(fromInfinity.update(good), Turntable::Update{});
}

TEST(OVFerrisWheelTurntableTest, FarPositionsAreBoundedPerUpdate) {
    Turntable turntable;
    turntable.begin(0);
    // 1e20 points at pitch 1: adding 1 to the anchor no longer changes it.
    const auto update =
        turntable.update({.currentX = 1e20, .stepX = 0, .dt = 0.016, .slotPitch = 1, .triggerRatio = ratio});
    EXPECT_EQ(update.stepDeltas.size(), Turntable::maxStepsPerUpdate);
    EXPECT_EQ(update.dragFraction, 0.92);
    EXPECT_EQ(turntable.anchorX, static_cast<double>(Turntable::maxStepsPerUpdate));

    // A ratio far below 0 makes every position pass the threshold.
    turntable.begin(0);
    EXPECT_EQ(turntable.update({.currentX = 0, .stepX = 0, .dt = 0.016, .slotPitch = 46, .triggerRatio = -1e300})
                  .stepDeltas.size(),
              Turntable::maxStepsPerUpdate);
}

}  // namespace
}  // namespace orvane
