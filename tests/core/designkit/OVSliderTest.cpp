#include <gtest/gtest.h>

#include <cmath>

#include "core/designkit/OVSlider.h"

namespace orvane {
namespace {

// A 128 pt track: the thumb travels 100 pt, so on 0…100 the value under the
// finger is x - 14.
constexpr double track = 128;

struct Step {
    enum Kind { change, end, touchEnd, tick, increment, decrement } kind;
    double tx = 0, ty = 0, x = 0;
};

struct Case {
    const char* name;
    OVSliderModel::Config config;
    double start;
    std::vector<Step> steps;
    double value;
    std::vector<bool> editing;
    double trackWidth = track;
};

std::vector<bool> run(OVSliderModel& slider, const std::vector<Step>& steps, double width) {
    std::vector<bool> calls;
    for (const auto& step : steps) {
        const OVSliderModel::Drag drag{step.tx, step.ty, step.x, width};
        OVSliderModel::Effects effects;
        switch (step.kind) {
            case Step::change: effects = slider.change(drag); break;
            case Step::end: effects = slider.end(drag); break;
            case Step::touchEnd: effects = slider.touchEnded(); break;
            case Step::tick: effects = slider.tapTick(step.x); break;
            case Step::increment: effects = slider.adjust(OVSliderModel::Adjustment::increment); break;
            case Step::decrement: effects = slider.adjust(OVSliderModel::Adjustment::decrement); break;
        }
        calls.insert(calls.end(), effects.editingCalls.begin(), effects.editingCalls.end());
    }
    return calls;
}

TEST(OVSliderTest, GesturesMoveTheValueAndReportEdits) {
    const OVSliderModel::Config ticks{.lower = 0, .upper = 100, .step = 10, .ticks = {0, 50, 100}};
    const OVSliderModel::Config plain{.lower = 0, .upper = 100, .step = 10};
    using S = Step;
    const Case cases[] = {
        {"a 10 pt down, 3 pt across swipe never edits",
         plain,
         20,
         {{S::change, 1, 4, 65}, {S::change, 3, 10, 67}, {S::change, 30, 10, 94}, {S::end, 30, 10, 94}, {S::touchEnd}},
         20,
         {}},
        {"1.9 pt does nothing, 2 pt starts and jumps to the finger", plain, 20, {{S::change, 1.9, 0, 65.9}}, 20, {}},
        {"2 pt starts the edit",
         plain,
         20,
         {{S::change, 1.9, 0, 65.9}, {S::change, 2, 0, 66}, {S::end, 2, 0, 66}, {S::touchEnd}},
         52,
         {true, false}},
        {"a tap moves the value to the finger", plain, 20, {{S::end, 3, 4, 44}, {S::touchEnd}}, 30, {true, false}},
        {"a release after 10 pt without a drag is no tap", plain, 20, {{S::end, 6, 8, 44}}, 20, {}},
        {"49 snaps to 50", ticks, 20, {{S::change, 5, 0, 63}, {S::end, 5, 0, 63}}, 50, {true, false}},
        {"48 stays 48", ticks, 20, {{S::change, 5, 0, 62}, {S::end, 5, 0, 62}}, 48, {true, false}},
        {"the first of two equal ticks wins",
         {.lower = 0, .upper = 100, .ticks = {49, 51}},
         20,
         {{S::change, 5, 0, 64}},
         49,
         {true}},
        {"the first of two equal ticks wins, listed the other way",
         {.lower = 0, .upper = 100, .ticks = {51, 49}},
         20,
         {{S::change, 5, 0, 64}},
         51,
         {true}},
        {"upper = lower snaps with the tiny tolerance",
         {.lower = 5, .upper = 5, .ticks = {5}},
         5,
         {{S::change, 5, 0, 14}},
         5,
         {true}},
        {"upper = lower at the far end is above the tick's tolerance",
         {.lower = 5, .upper = 5, .ticks = {5}},
         5,
         {{S::change, 5, 0, 500}},
         5.0001,
         {true}},
        {"a track under 29 pt maps the finger over 1 pt", ticks, 20, {{S::change, 5, 0, 14.5}}, 50, {true}, 20},
        {"a track under 29 pt, finger past the end", ticks, 20, {{S::change, 5, 0, 300}}, 100, {true}, 20},
        {"a location that is not a number is the start", plain, 20, {{S::change, 5, 0, NAN}}, 0, {true}},
        {"touch end after the drag's end reports nothing more",
         plain,
         20,
         {{S::change, 5, 0, 54}, {S::end, 5, 0, 54}, {S::touchEnd}},
         40,
         {true, false}},
        {"a cancelled gesture ends the edit once",
         plain,
         20,
         {{S::change, 5, 0, 54}, {S::touchEnd}, {S::touchEnd}},
         40,
         {true, false}},
        {"a tick tap reports only the end", ticks, 20, {{S::tick, 0, 0, 50}}, 50, {false}},
        {"the increment at the upper bound changes nothing", plain, 100, {{S::increment}}, 100, {}},
        {"the decrement steps and reports the end", plain, 100, {{S::decrement}}, 90, {false}},
        {"the increment stops at the bound", plain, 95, {{S::increment}}, 100, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OVSliderModel slider(c.config, c.start);
        EXPECT_EQ(run(slider, c.steps, c.trackWidth), c.editing);
        EXPECT_NEAR(slider.state().value, c.value, 1e-9);
    }
}

TEST(OVSliderTest, SnappingAndEdgeMarks) {
    OVSliderModel slider({.lower = 0, .upper = 100, .ticks = {0, 50, 100}}, 20);
    (void)slider.change({5, 0, 63, track});
    EXPECT_EQ(slider.state().lastSnappedTick, 50);
    (void)slider.change({5, 0, 40, track});
    EXPECT_EQ(slider.state().lastSnappedTick, std::nullopt);
    (void)slider.change({5, 0, 0, track});
    EXPECT_TRUE(slider.state().didHitLower);
    (void)slider.change({5, 0, 200, track});
    EXPECT_FALSE(slider.state().didHitLower);
    EXPECT_TRUE(slider.state().didHitUpper);
    const auto effects = slider.end({5, 0, 200, track});
    EXPECT_FALSE(slider.state().didHitUpper);
    EXPECT_FALSE(slider.state().isDragging);
    EXPECT_FALSE(effects.valueWritten);  // already 100
}

TEST(OVSliderTest, DrawingNumbers) {
    OVSliderModel slider({.lower = 0, .upper = 100, .ticks = {0, 50, 100}}, 140);
    EXPECT_EQ(slider.fraction(140), 1);  // drawn clamped
    EXPECT_EQ(slider.fraction(-5), 0);
    EXPECT_EQ(OVSliderModel::thumbTravel(20), 1);
    EXPECT_EQ(slider.tickCentreX(0, track), 22);  // kept 22 pt inside
    EXPECT_EQ(slider.tickCentreX(50, track), 64);
    EXPECT_EQ(slider.tickCentreX(100, track), 106);
    EXPECT_EQ(slider.tickCentreX(100, 30), 22);
    slider.setValue(49);
    EXPECT_TRUE(slider.tickHighlighted(50));
    EXPECT_FALSE(slider.tickHighlighted(0));
    OVSliderModel flat({.lower = 5, .upper = 5}, 5);
    EXPECT_EQ(flat.span(), 0.0001);
    EXPECT_EQ(flat.tolerance(), 0.0000015);
    EXPECT_EQ(flat.fraction(5), 0);
}

}  // namespace
}  // namespace orvane
