#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/host/input/support/InputTestDesktop.h"

namespace orvane::testing {
namespace input_injector_cases_test {
namespace {

constexpr Rect virtualBounds{1920, 0, 1280, 800};
constexpr KeyModifiers none{};

struct Bed : InjectorBed {
    Bed() { injector->updateCaptureTarget(CaptureMode::virtualDisplay, virtualBounds, std::nullopt); }
};

TEST(InputInjectorCasesTest, ReleaseLiftsTheButtonThenShiftAfterTheSessionLetGo) {
    Bed bed;
    bed.send(InputEvent::keyEvent(56, true, {KeyModifiers::shift}));
    bed.send(InputEvent::mouseButton(0, true, 0.5f, 0.5f, 1));
    (void)bed.poster->take();
    // The session drops its injector right after asking for the release.
    std::weak_ptr<InputInjector> weak = bed.injector;
    bed.injector->releaseAllInputs();
    bed.injector.reset();
    bed.runtime.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(bed.poster->take(), (std::vector<std::string>{
                                      "type=2 flags=0x20000 at=(2559.5,397) f1=1 f42=0x4f5256414e01",
                                      "type=12 flags=0x0 at=(0,0) key=56 f42=0x4f5256414e01",
                                  }));
}

TEST(InputInjectorCasesTest, EventsAndReleasesGatheredBeforeTheQueueRunsKeepTheirOrder) {
    Bed bed;
    bed.injector->inject(InputEvent::mouseButton(0, true, 0.5f, 0.5f, 1));
    bed.injector->releaseAllInputs();
    bed.injector->inject(InputEvent::mouseButton(1, true, 0.5f, 0.5f, 1));
    bed.runtime.runUntilIdle();
    EXPECT_EQ(bed.poster->take(), (std::vector<std::string>{
                                      "warp (2559.5,397)",
                                      "type=5 flags=0x0 at=(2559.5,397) f4=2060 f5=-103 f42=0x4f5256414e01",
                                      "type=1 flags=0x0 at=(2559.5,397) f1=1 f42=0x4f5256414e01",
                                      "type=2 flags=0x0 at=(2559.5,397) f1=1 f42=0x4f5256414e01",
                                      "type=3 flags=0x0 at=(2559.5,397) f1=1 f42=0x4f5256414e01",
                                  }));
    // Events of an injector that is gone before their turn are dropped.
    bed.injector->inject(InputEvent::mouseMoveAbs(0, 0));
    bed.injector.reset();
    bed.runtime.runUntilIdle();
    EXPECT_TRUE(bed.poster->take().empty());
}

TEST(InputInjectorCasesTest, EventsAddedWhileTheQueueWorksKeepTheirOrder) {
    // Each move's report adds the next one while the queue handles it, so
    // that every event comes in a later round than the one before, far more
    // rounds than one drain takes; a text rides along in the middle.
    Bed bed;
    constexpr int moves = 40;
    int sent = 1;
    bed.injector->setOnSyntheticPointerEvent([&](Point) {
        if (sent == moves) return;
        if (sent == moves / 2) bed.injector->inject(InputEvent::unicodeText("a"));
        bed.injector->inject(InputEvent::mouseMoveAbs(0.5f + 0.001f * static_cast<float>(sent++), 0.5f));
    });
    bed.send(InputEvent::mouseMoveAbs(0.5f, 0.5f));
    std::vector<std::string> seen;
    for (const auto& line : bed.poster->take()) {
        if (line.starts_with("warp")) continue;
        const auto at = line.find(" at=(");
        seen.push_back(line.substr(0, line.find(' ')) + line.substr(at, line.find(')', at) - at + 1));
    }
    std::vector<std::string> expected;
    for (int i = 0; i < moves; ++i) {
        if (i == moves / 2) {
            expected.push_back("type=10 at=(0,0)");
            expected.push_back("type=11 at=(0,0)");
        }
        const Point to = PointerMapping::mapNormalized(0.5f + 0.001f * static_cast<float>(i), 0.5f, virtualBounds,
                                                       CaptureMode::virtualDisplay);
        expected.push_back(fmt::format("type=5 at=({:g},{:g})", to.x, to.y));
    }
    EXPECT_EQ(seen, expected);
}

TEST(InputInjectorCasesTest, ReleaseLeavesNoHeldStateAndEndsAnOpenGesture) {
    Bed bed;
    bed.send(InputEvent::scroll(0, -10, false, 1, 0.5f, 0.5f));
    bed.send(InputEvent::mouseButton(2, true, 0.5f, 0.5f, 1));
    bed.send(InputEvent::keyEvent(0, true, none));
    (void)bed.poster->take();
    bed.injector->releaseAllInputs();
    bed.runtime.runUntilIdle();
    EXPECT_EQ(bed.poster->take(),
              (std::vector<std::string>{
                  "type=22 flags=0x0 at=(2559.5,397) wheels=(0,0) f42=0x4f5256414e01 f88=1 f93=0 f94=0 f96=0 f97=0 "
                  "f99=4 f123=0",
                  "type=26 flags=0x0 at=(2559.5,397) f1=1 f3=2 f42=0x4f5256414e01",
                  "type=11 flags=0x0 at=(0,0) key=0 f42=0x4f5256414e01",
              }));
    const auto state = bed.injector->debugState();
    EXPECT_TRUE(state.pressedButtons.empty());
    EXPECT_TRUE(state.pressedKeys.empty());
    EXPECT_FALSE(state.scroll.gestureActive);
    EXPECT_FALSE(state.scroll.anchor);
}

TEST(InputInjectorCasesTest, OneWindowIsAskedForItsBoundsEightTimesInASecondOfMoves) {
    Bed bed;
    bed.injector->updateCaptureTarget(CaptureMode::singleWindow, {1920, 0, 1280, 800}, 31);
    const int before = bed.windowServer->windowLookups;
    for (int i = 0; i < 1000; ++i) {
        bed.injector->inject(InputEvent::mouseMoveAbs(0.5f, 0.5f));
        bed.runtime.runUntilIdle();
        bed.runtime.advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(bed.windowServer->windowLookups - before, 8);
}

TEST(InputInjectorCasesTest, AButtonDownActivatesTheWindowsAppOnlyWhenItIsNotActive) {
    // Safari's window 42 covers the top left of Notes' window 31; Notes has
    // a second window, 32, behind Safari's on the main display.
    auto scene = inputTestScene();
    SceneWindow cover = scene.windows[1];
    cover.number = 42;
    cover.bounds = {1920, 0, 600, 400};
    SceneWindow second = scene.windows[0];
    second.number = 32;
    second.bounds = {200, 200, 400, 300};
    scene.windows.insert(scene.windows.begin(), cover);
    scene.windows.push_back(second);
    InjectorBed bed(std::move(scene));
    bed.injector->updateCaptureTarget(CaptureMode::singleWindow, {1920, 0, 1280, 800}, 31);
    const auto activations = [&] {
        std::vector<int32_t> pids;
        for (const auto& event : bed.desktop.model->events()) {
            if (event.kind == DesktopEvent::Kind::activate) pids.push_back(event.pid);
        }
        return pids;
    };
    const auto order = [&](uint32_t number) {
        const auto windows = bed.desktop.model->windows();
        return std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.number == number; }) -
               windows.begin();
    };

    // The click lands on Safari's window and brings Safari forward; Notes is
    // not active, so it is activated with all its windows.
    bed.send(InputEvent::mouseButton(0, true, 0.1f, 0.1f, 1));
    bed.send(InputEvent::mouseButton(0, false, 0.1f, 0.1f, 1));
    EXPECT_EQ(activations(), (std::vector<int32_t>{400, 300}));
    EXPECT_EQ(bed.desktop.model->frontmostPid(), 300);
    EXPECT_LT(order(32), order(41)) << "every window of the app comes forward";

    // The click lands on Notes itself, which is then active: nothing more.
    bed.send(InputEvent::mouseButton(0, true, 0.9f, 0.9f, 1));
    bed.send(InputEvent::mouseButton(0, false, 0.9f, 0.9f, 1));
    EXPECT_EQ(activations(), (std::vector<int32_t>{400, 300, 300}));
}

TEST(InputInjectorCasesTest, KeyReleasesThatCompleteAnInteraction) {
    struct Case {
        const char* what;
        uint16_t keyCode;
        KeyModifiers modifiers;
        bool completes;
    } cases[] = {
        {"C with command", 8, {KeyModifiers::command}, true},
        {"C with control", 8, {KeyModifiers::control}, true},
        {"Return", 36, none, true},
        {"Tab", 48, none, true},
        {"Escape", 53, none, true},
        {"keypad Enter", 76, none, true},
        {"C alone", 8, none, false},
        {"the command key itself", 55, {KeyModifiers::command}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bed bed;
        bed.send(InputEvent::keyEvent(c.keyCode, true, c.modifiers));
        EXPECT_TRUE(bed.takeClicks().empty());
        bed.send(InputEvent::keyEvent(c.keyCode, false, c.modifiers));
        EXPECT_EQ(bed.takeClicks(), c.completes ? std::vector<std::string>{"click 0"} : std::vector<std::string>{});
    }
}

TEST(InputInjectorCasesTest, AQuickActionCompletesAnInteraction) {
    Bed bed;
    bed.send(InputEvent::quickAction(QuickMacAction::copy));
    EXPECT_EQ(bed.poster->take().size(), 2u) << "the copy shortcut, down and up";
    EXPECT_EQ(bed.takeClicks(), (std::vector<std::string>{"click 0"}));
    bed.send(InputEvent::unicodeText(""));
    EXPECT_TRUE(bed.poster->take().empty());
    EXPECT_TRUE(bed.takeClicks().empty()) << "an empty text calls nothing";
}

TEST(InputInjectorCasesTest, PinchesBecomeZoomKeysAndKeepTheirRemainder) {
    struct Case {
        float delta;
        std::string key;
        size_t strokes;
        float remainder;
    } cases[] = {
        {0.3f, "key=24", 2, 0.02f},
        {2.0f, "key=24", 8, 0.0f},
        {-0.2f, "key=27", 1, -0.06f},
        {std::numeric_limits<float>::quiet_NaN(), "", 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        Bed bed;
        bed.send(InputEvent::mouseMoveAbs(0.5f, 0.5f));
        (void)bed.poster->take();
        bed.send(InputEvent::magnify(c.delta));
        const auto posted = bed.poster->take();
        ASSERT_EQ(posted.size(), 2 * c.strokes);
        for (const auto& line : posted) {
            EXPECT_NE(line.find(c.key), std::string::npos) << line;
            EXPECT_NE(line.find("flags=0x100000"), std::string::npos) << line;
        }
        EXPECT_NEAR(bed.injector->debugState().magnifyAccumulator, c.remainder, 1e-4);
    }
}

TEST(InputInjectorCasesTest, ButtonsWithoutAPositionLandAtTheFreshMoveOrTheLivePointer) {
    Bed bed;
    bed.send(InputEvent::mouseMoveAbs(0.5f, 0.5f));
    bed.desktop.model->warpPointer({2000, 100});  // the pointer moves under the host
    bed.advanceMs(100);
    bed.send(InputEvent::mouseButton(1, true, -1, -1, 1));
    bed.send(InputEvent::mouseButton(1, false, -1, -1, 1));
    const auto fresh = bed.poster->take();
    ASSERT_FALSE(fresh.empty());
    EXPECT_NE(fresh.back().find("at=(2559.5,397)"), std::string::npos) << fresh.back();
    EXPECT_TRUE(bed.takeClicks().empty()) << "a right click completes nothing";

    bed.desktop.model->warpPointer({2000, 100});
    bed.advanceMs(1000);
    bed.send(InputEvent::mouseButton(1, true, 2, 2, 1));
    const auto live = bed.poster->take();
    ASSERT_FALSE(live.empty());
    EXPECT_NE(live.back().find("type=3 flags=0x0 at=(2000,100)"), std::string::npos) << live.back();
}

TEST(InputInjectorCasesTest, ARelativeMoveWithoutAFiniteDeltaIsDropped) {
    Bed bed;
    bed.send(InputEvent::mouseMoveAbs(0.5f, 0.5f));
    (void)bed.poster->take();
    const float inf = std::numeric_limits<float>::infinity();
    bed.send(InputEvent::mouseMoveRel(inf, 1));
    bed.send(InputEvent::mouseMoveRel(1, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE(bed.poster->take().empty());
    EXPECT_EQ(bed.desktop.model->pointerLocation(), (Point{2559.5, 397}));
    // Window gestures open no session yet and the gamepad is not ours:
    // nothing is posted for them either.
    bed.send(InputEvent::windowResizeDelta(10, 10));
    bed.send(InputEvent::windowDragScale(1, 1, 5));
    bed.send(InputEvent::gamepadControl(true, GamepadProfile::xbox360));
    EXPECT_TRUE(bed.poster->take().empty());
}

TEST(InputInjectorCasesTest, WithoutAnEventSourceNothingIsPostedButTheStateMoves) {
    Bed bed;
    bed.poster->available = false;
    bed.send(InputEvent::mouseButton(0, true, 0.5f, 0.5f, 1));
    bed.send(InputEvent::mouseButton(0, false, 0.5f, 0.5f, 1));
    EXPECT_EQ(bed.poster->take(), (std::vector<std::string>{"warp (2559.5,397)"}));
    EXPECT_EQ(bed.syntheticReports, 1) << "only the warp's";
    EXPECT_EQ(bed.takeClicks(), (std::vector<std::string>{"click 1 at (2559.5,397)"}));
}

TEST(InputInjectorCasesTest, AStoredPointOutsideANewTargetMovesToItsCentre) {
    Bed bed;
    bed.send(InputEvent::mouseMoveAbs(0, 0));
    bed.injector->updateCaptureTarget(CaptureMode::physicalDisplay, {0, 0, 1920, 1080}, std::nullopt);
    EXPECT_EQ(bed.injector->debugState().storedCursorPoint, (Point{960, 540}));
}

}  // namespace
}  // namespace input_injector_cases_test
}  // namespace orvane::testing
