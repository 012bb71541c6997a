#include "core/bridge/KorvellInputTranslator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane {
namespace korvell_input_translator_test {
namespace {

using T = KorvellInputTranslator;
using P = KorvellRealtimePacket;
using Events = std::vector<InputEvent>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

P move(float dx, float dy, uint16_t dtMs = 0) { return {P::Move{dx, dy, dtMs}}; }
P button(uint8_t number, uint8_t action, uint8_t clickState = 0) { return {P::Button{number, action, clickState}}; }
P pad(uint8_t flags, uint8_t profile = 0) {
    return {P::GamepadState{.profile = profile,
                            .flags = flags,
                            .buttons = 0x1001,
                            .leftTrigger = 7,
                            .rightTrigger = 9,
                            .leftX = -5,
                            .leftY = 6,
                            .rightX = 30000,
                            .rightY = -30000,
                            .gyroX = 10000,
                            .gyroY = -10000}};
}

InputEvent rel(float dx, float dy) { return InputEvent::mouseMoveRel(dx, dy); }
InputEvent mouse(uint8_t number, bool down, uint8_t clicks = 1) {
    return InputEvent::mouseButton(number, down, -1, -1, clicks);
}
InputEvent connect(bool connected, GamepadProfile profile = GamepadProfile::xbox360) {
    return InputEvent::gamepadControl(connected, profile);
}
InputEvent padState(uint16_t seq, uint8_t eventFlags = 0) {
    return InputEvent::gamepadState({.buttons = GamepadButtons{0x1001},
                                     .leftTrigger = 7,
                                     .rightTrigger = 9,
                                     .leftThumbX = -5,
                                     .leftThumbY = 6,
                                     .rightThumbX = 30000,
                                     .rightThumbY = -30000,
                                     .flags = GamepadFlags{eventFlags},
                                     .seq = seq});
}
InputEvent released(uint16_t seq, uint8_t extraFlags = 0) {
    return InputEvent::gamepadState(
        {.flags = GamepadFlags{static_cast<uint8_t>(GamepadFlags::releaseAll | extraFlags)}, .seq = seq});
}

// One translator, one script: each packet with the events it must give.
TEST(KorvellInputTranslatorTest, ScriptedPackets) {
    struct Step {
        const char* what;
        P packet;
        Events events;
    };
    const Step script[] = {
        {"(3, 4) at speed 5, gain 3.5651: 10.695, 14.260", move(3, 4), {rel(10, 14)}},
        {"the remainders 0.695 and 0.260 carry over", move(3, 4), {rel(11, 14)}},
        {"press left; clickState 0 counts 1", button(0, 0), {mouse(0, true)}},
        {"held: the drag gain 1.816 applies", move(3, 4), {rel(5, 7)}},
        {"button 9 acts on 2", button(9, 0, 2), {mouse(2, true, 2)}},
        {"action 3 does nothing", button(1, 3), {}},
        {"pad present", pad(0x01), {connect(true), padState(1)}},
        {"pad gone", pad(0x00), {padState(2), connect(false)}},
        {"pad back as a DualShock 4, trackpad aim blends the gyro",
         pad(0x03, 2),
         {connect(true, GamepadProfile::dualShock4),
          InputEvent::gamepadState({.buttons = GamepadButtons{0x1001},
                                    .leftTrigger = 7,
                                    .rightTrigger = 9,
                                    .leftThumbX = -5,
                                    .leftThumbY = 6,
                                    .rightThumbX = 32767,
                                    .rightThumbY = -32768,
                                    .flags = GamepadFlags{GamepadFlags::rightTrackpadAim},
                                    .seq = 3})}},
        {"release everything", pad(0x09, 2), {released(4), connect(false, GamepadProfile::dualShock4)}},
        {"release everything while inactive keeps the aim flag",
         pad(0x0A),
         {released(5, GamepadFlags::rightTrackpadAim)}},
        {"pad present again", pad(0x01), {connect(true), padState(6)}},
        {"scroll: phase 5 begins, momentum 7",
         P{P::Scroll{1.5f, -2, 5, 7}},
         {InputEvent::scroll(1.5f, -2, true, 1, -1, -1)}},
        {"scroll: phase 200 cancels", P{P::Scroll{0, 1, 200, 0}}, {InputEvent::scroll(0, 1, false, 4, -1, -1)}},
        {"scroll: phase 3 stays", P{P::Scroll{0, 1, 3, 0}}, {InputEvent::scroll(0, 1, false, 3, -1, -1)}},
        {"magnify -0", P{P::Magnify{-0.0f, 1}}, {}},
        {"magnify", P{P::Magnify{0.25f, 9}}, {InputEvent::magnify(0.25f)}},
        {"winDrag scale 0", P{P::WinDrag{3, 4, 0}}, {InputEvent::windowDragScale(3, 4, 1)}},
        {"winDrag scale -2", P{P::WinDrag{3, 4, -2}}, {InputEvent::windowDragScale(3, 4, 1)}},
        {"winDrag scale NaN",
         P{P::WinDrag{3, 4, std::numeric_limits<float>::quiet_NaN()}},
         {InputEvent::windowDragScale(3, 4, 1)}},
        {"winDrag scale 1.5", P{P::WinDrag{3, 4, 1.5f}}, {InputEvent::windowDragScale(3, 4, 1.5f)}},
        {"keyCombo repeat 0 presses once",
         P{P::KeyCombo{"cmd+k", 0}},
         {InputEvent::keyEvent(40, true, {KeyModifiers::command}),
          InputEvent::keyEvent(40, false, {KeyModifiers::command})}},
        {"typeDelta",
         P{P::TypeDelta{1, "ok", false}},
         {InputEvent::keyEvent(51, true, {}), InputEvent::keyEvent(51, false, {}), InputEvent::unicodeText("ok")}},
        {"heartbeat", P{P::Heartbeat{1, 2}}, {}},
        {"ack", P{P::Ack{}}, {}},
        {"rumble", P{P::GamepadRumble{1, 2, 3}}, {}},
        {"ignored", P{P::Ignored{77}}, {}},
    };
    T translator(1.0);
    for (const auto& step : script) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(translator.translate(step.packet), step.events);
    }
    EXPECT_EQ(translator.heldMouseButtons(), (std::set<uint8_t>{0, 2}));
    EXPECT_TRUE(translator.isGamepadActive());
    EXPECT_EQ(translator.releaseAllHeldControls(),
              (Events{mouse(0, false), mouse(2, false), released(7), connect(false)}));
    EXPECT_TRUE(translator.heldMouseButtons().empty());
    EXPECT_FALSE(translator.isGamepadActive());
    EXPECT_EQ(translator.remainderX(), 0);
    EXPECT_EQ(translator.gamepadSeq(), 7);
    EXPECT_TRUE(translator.releaseAllHeldControls().empty());
    EXPECT_TRUE(translator.releaseGamepadOnly().empty());
}

TEST(KorvellInputTranslatorTest, RemaindersKeepTheSignOfTheSumAndSurviveBadMotion) {
    T translator(1.0);
    EXPECT_EQ(translator.translate(move(3, 4)), Events{rel(10, 14)});
    EXPECT_NEAR(translator.remainderX(), 0.695, 1e-3);
    EXPECT_NEAR(translator.remainderY(), 0.260, 1e-3);
    const double x = translator.remainderX();
    const double y = translator.remainderY();
    for (const auto& bad :
         {move(std::numeric_limits<float>::quiet_NaN(), 1), move(std::numeric_limits<float>::infinity(), 0), move(0, 0),
          move(3.0e38f, 0),  // 2.55e39 at gain 8.5: a double, but no float
          move(-3.0e38f, 3.0e38f, 65535)}) {
        EXPECT_TRUE(translator.translate(bad).empty());
        EXPECT_EQ(translator.remainderX(), x);
        EXPECT_EQ(translator.remainderY(), y);
    }
    T negative(1.0);
    EXPECT_EQ(negative.translate(move(-3, -4)), Events{rel(-10, -14)});
    EXPECT_NEAR(negative.remainderX(), -0.695, 1e-3);

    T small(1.0);
    EXPECT_TRUE(small.translate(move(-0.3f, 0)).empty());  // a sum of -0.31 moves nothing and stays
    EXPECT_DOUBLE_EQ(small.remainderX(), T::acceleratedDelta(-0.3f, 0, 0, 1, false).first);
    EXPECT_LT(small.remainderX(), -0.3);

    T stopped(0.0);
    EXPECT_TRUE(stopped.translate(move(3, 4)).empty());
}

TEST(KorvellInputTranslatorTest, ButtonsAreHeldOnceAndAClickReleases) {
    T translator(1.0);
    translator.translate(button(1, 0));
    translator.translate(button(1, 0));
    EXPECT_EQ(translator.heldMouseButtons(), std::set<uint8_t>{1});
    EXPECT_EQ(translator.translate(button(1, 1)), Events{mouse(1, false)});
    EXPECT_TRUE(translator.heldMouseButtons().empty());
    EXPECT_EQ(translator.translate(button(1, 1)), Events{mouse(1, false)});  // not held: still sent
    translator.translate(button(0, 0));
    EXPECT_EQ(translator.translate(button(0, 2, 3)), (Events{mouse(0, true, 3), mouse(0, false, 3)}));
    EXPECT_TRUE(translator.heldMouseButtons().empty());
}

TEST(KorvellInputTranslatorTest, GamepadOnlyReleaseAndSequenceWrap) {
    T translator(1.0);
    translator.translate(button(0, 0));
    translator.translate(pad(0x01));
    EXPECT_EQ(translator.releaseGamepadOnly(), (Events{released(2), connect(false)}));
    EXPECT_EQ(translator.heldMouseButtons(), std::set<uint8_t>{0});

    T wrapping(1.0);
    for (int i = 0; i < 65536; ++i) wrapping.translate(pad(0x01));
    EXPECT_EQ(wrapping.gamepadSeq(), 0);
    translator.setActiveGamepadProfile(GamepadProfile::dualShock4);
    EXPECT_EQ(translator.activeGamepadProfile(), GamepadProfile::dualShock4);
}

TEST(KorvellInputTranslatorTest, GainAndFrameFigures) {
    struct Gain {
        double speed;
        double cursor;
        double drag;
    };
    const Gain gains[] = {
        {0, 0.65, 1.1},  {1, 1.689, 1.268}, {5, 3.565, 1.816}, {10, 5.049, 2.287},
        {1e9, 8.5, 3.2}, {-1, 0.65, 1.1},   {nan, 0.65, 1.1},
    };
    for (const auto& g : gains) {
        SCOPED_TRACE(g.speed);
        EXPECT_NEAR(T::cursorGain(g.speed), g.cursor, 1e-3);
        EXPECT_NEAR(T::dragGain(g.speed), g.drag, 1e-3);
    }
    EXPECT_DOUBLE_EQ(T::referenceFrameMs, 8.333333333333334);

    // The speed the gain sees, by the frame time of the motion.
    struct Frame {
        uint16_t dtMs;
        double speed;
    };
    const Frame frames[] = {{0, 5},        {8, 5 / 0.96},   {1, 20},           {2, 20},
                            {3, 5 / 0.36}, {100, 5 / 12.0}, {65535, 5 / 12.0}, {99, 5 / (99 / T::referenceFrameMs)}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.dtMs);
        const auto [ax, ay] = T::acceleratedDelta(3, 4, f.dtMs, 1, false);
        EXPECT_NEAR(ax, 3 * T::cursorGain(f.speed), 1e-9);
        EXPECT_NEAR(ay, 4 * T::cursorGain(f.speed), 1e-9);
        const auto [dx, dy] = T::acceleratedDelta(3, 4, f.dtMs, 2, true);
        EXPECT_NEAR(dx, 3 * 2 * T::dragGain(f.speed), 1e-9);
        EXPECT_NEAR(dy, 4 * 2 * T::dragGain(f.speed), 1e-9);
    }
    using Pair = std::pair<double, double>;
    EXPECT_EQ(T::acceleratedDelta(nan, 1, 0, 1, false), Pair(0, 0));
    EXPECT_EQ(T::acceleratedDelta(1, 1, 0, nan, false), Pair(0, 0));
    EXPECT_EQ(T::acceleratedDelta(1, 1, 0, -1, false), Pair(0, 0));
    EXPECT_EQ(T::acceleratedDelta(0, 0, 0, 1, false), Pair(0, 0));
    EXPECT_EQ(T::acceleratedDelta(1e308, 1e308, 0, 1, false), Pair(0, 0));  // speed overflows
    EXPECT_EQ(T::acceleratedDelta(3.0e38, 0, 0, 1, false), Pair(0, 0));     // beyond the float range
}

TEST(KorvellInputTranslatorTest, GyroBlend) {
    struct Case {
        int16_t rightX, rightY, gyroX, gyroY;
        uint8_t flags;
        std::pair<int16_t, int16_t> stick;
    };
    const Case cases[] = {
        {30000, 0, 10000, 0, 0x04, {32767, 0}},      {30000, 0, 10000, 0, 0x00, {30000, 0}},
        {30000, 0, 10000, 0, 0x02, {32767, 0}},      {-30000, 5, -10000, 7, 0x04, {-32768, 12}},
        {100, 200, 0, 0, 0x06, {100, 200}},          {100, 200, 0, -1, 0x04, {100, 199}},
        {100, 200, 50, 50, 0x01 | 0x08, {100, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rightX << "," << c.gyroX << " flags " << int{c.flags});
        EXPECT_EQ(T::blendGyroIntoRightStick(c.rightX, c.rightY, c.gyroX, c.gyroY, c.flags), c.stick);
    }
}

}  // namespace
}  // namespace korvell_input_translator_test
}  // namespace orvane
