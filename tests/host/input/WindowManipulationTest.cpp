#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/host/input/support/WindowActionsDesktop.h"

namespace orvane::testing {
namespace window_manipulation_test {
namespace {

constexpr Rect target{0, 0, 1512, 982};
constexpr Rect editorFrame{300, 200, 800, 500};
// The simulated main screen less its 25 pt menu bar and the Dock's 70 pt.
constexpr Rect visibleFrame{0, 25, 1512, 887};
constexpr AccessibilityElement editorApp{200, 0};

DesktopScene editorScene() {
    auto scene = windowActionsScene();
    scene.apps.push_back(sceneApp(200, "com.example.editor", "Editor"));
    scene.windows.push_back(sceneWindow(7, 200, editorFrame));
    return scene;
}

struct Bed : WindowActionsBed {
    explicit Bed(DesktopScene scene = editorScene()) : WindowActionsBed(std::move(scene)) {
        injector->updateCaptureTarget(CaptureMode::physicalDisplay, target, std::nullopt);
    }
    void drag(float dx, float dy, float scale = 1) { injector->inject(InputEvent::windowDragScale(dx, dy, scale)); }
    size_t countLines(std::string_view prefix) {
        size_t count = 0;
        for (const auto& line : accessibility->lines()) count += line.starts_with(prefix) ? 1 : 0;
        return count;
    }
};

TEST(WindowManipulationTest, StatusOfEachOutcome) {
    struct Case {
        const char* what;
        std::function<void(DesktopScene&)> scene;
        WindowManipulationStatus status;
        bool opens;
    };
    const Case cases[] = {
        {"no permission",
         [](DesktopScene& s) { s.accessibilityTrusted = false; },
         {.requestID = 5, .error = "ax-not-trusted"},
         false},
        {"no window", [](DesktopScene& s) { s.windows.clear(); }, {.requestID = 5, .error = "no-window"}, false},
        {"full screen",
         [](DesktopScene& s) { s.windows.back().isFullScreen = true; },
         {.requestID = 5,
          .isFullScreen = true,
          .width = 800,
          .height = 500,
          .screenWidth = 1512,
          .screenHeight = 887,
          .appName = "Editor",
          .error = "fullscreen"},
         false},
        {"size not settable",
         [](DesktopScene& s) { s.apps.back().accessibility.refusesSize = true; },
         {.requestID = 5,
          .canMove = true,
          .width = 800,
          .height = 500,
          .screenWidth = 1512,
          .screenHeight = 887,
          .appName = "Editor",
          .error = "fixed"},
         false},
        {"opened",
         [](DesktopScene&) {},
         {.requestID = 5,
          .ok = true,
          .canMove = true,
          .canResize = true,
          .width = 800,
          .height = 500,
          .screenWidth = 1512,
          .screenHeight = 887,
          .appName = "Editor"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto scene = editorScene();
        c.scene(scene);
        Bed bed(scene);
        EXPECT_EQ(bed.begin(5), c.status);
        EXPECT_EQ(bed.injector->liveDebugState().open, c.opens);
        // Later drags move the window only in an open session.
        bed.drag(40, 0);
        bed.runtime.runUntilIdle();
        EXPECT_EQ(bed.frameOf(7).value_or(Rect{}) == (Rect{340, 200, 800, 500}), c.opens);
        EXPECT_EQ(bed.countLines("set AXEnhancedUserInterface"), 0u) << "nothing was switched off";
        EXPECT_EQ(bed.desktop.accessibility->stats().ownProcessOffMainQueue, 0u);
    }
}

TEST(WindowManipulationTest, AnUnreadableFrameIsNoWindow) {
    Bed bed;
    bed.accessibility->readFails = [](const AccessibilityElement& element, std::string_view attribute) {
        return element.token == 7 && attribute == "AXSize";
    };
    EXPECT_EQ(bed.begin(3), (WindowManipulationStatus{.requestID = 3, .error = "no-window"}));
    EXPECT_FALSE(bed.injector->liveDebugState().open);
}

TEST(WindowManipulationTest, TwoBeginsOnOneAppKeepItsEnhancedInterfaceOffAndOneEndRestoresIt) {
    Bed bed;
    ASSERT_TRUE(bed.desktop.accessibility->setAttributeValue(editorApp, "AXEnhancedUserInterface", true));
    EXPECT_TRUE(bed.begin(1).ok);
    EXPECT_EQ(bed.desktop.accessibility->appFlag(200, "AXEnhancedUserInterface"), false);
    EXPECT_TRUE(bed.begin(2).ok);
    EXPECT_EQ(bed.desktop.accessibility->appFlag(200, "AXEnhancedUserInterface"), false);
    EXPECT_EQ(bed.countLines("set AXEnhancedUserInterface false"), 1u);
    EXPECT_EQ(bed.countLines("set AXEnhancedUserInterface true"), 0u);
    bed.injector->endWindowManipulation();
    bed.injector->endWindowManipulation();
    bed.runtime.runUntilIdle();
    EXPECT_EQ(bed.desktop.accessibility->appFlag(200, "AXEnhancedUserInterface"), true);
    EXPECT_EQ(bed.countLines("set AXEnhancedUserInterface true"), 1u);
}

TEST(WindowManipulationTest, AnEndWhileTheBeginIsAskingWinsAndRestoresTheApp) {
    Bed bed;
    ASSERT_TRUE(bed.desktop.accessibility->setAttributeValue(editorApp, "AXEnhancedUserInterface", true));
    // The begin waits for the main queue's screens; the end comes meanwhile.
    auto status = std::make_shared<std::optional<WindowManipulationStatus>>();
    bed.semantic->async([&bed, status] { status->emplace(bed.injector->beginWindowManipulation(9)); });
    bed.runtime.mainQueue()->async([&bed] { bed.injector->endWindowManipulation(); });
    bed.runtime.runUntilIdle();
    ASSERT_TRUE(status->has_value());
    EXPECT_FALSE((*status)->ok);
    EXPECT_EQ((*status)->error, "no-window");
    EXPECT_FALSE(bed.injector->liveDebugState().open);
    EXPECT_EQ(bed.desktop.accessibility->appFlag(200, "AXEnhancedUserInterface"), true);
}

TEST(WindowManipulationTest, DeltasThatAreNotNumbersOrTooSmallChangeNothing) {
    Bed bed;
    ASSERT_TRUE(bed.begin(1).ok);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    bed.injector->inject(InputEvent::windowResizeDelta(nan, 10));
    bed.injector->inject(InputEvent::windowResizeDelta(10, inf));
    bed.drag(10, 10, 0);
    bed.drag(10, 10, -1);
    bed.drag(nan, 0, 1);
    bed.runtime.runUntilIdle();
    EXPECT_EQ(bed.frameOf(7), editorFrame);
    bed.injector->inject(InputEvent::windowResizeDelta(0.1f, 0));
    bed.injector->inject(InputEvent::windowResizeDelta(0.1f, 0));
    bed.runtime.runUntilIdle();
    const auto state = bed.injector->liveDebugState();
    EXPECT_NEAR(state.pending.dw, 0.2, 1e-6) << "kept for later";
    EXPECT_FALSE(state.workerActive);
    EXPECT_EQ(bed.countLines("set AXSize"), 0u);
}

TEST(WindowManipulationTest, AFastDragAgainstASlowAppLandsExactlyWhereItsDeltasSum) {
    Bed bed;
    uint32_t seed = 7;
    bed.accessibility->writeDelay = [&seed](std::string_view) {
        seed = seed * 1103515245 + 12345;
        return std::chrono::milliseconds(20 + (seed >> 16) % 31);
    };
    ASSERT_TRUE(bed.begin(1).ok);
    (void)bed.accessibility->take();
    // 240 events a second for two seconds: (+0.625, +0.25) each.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / 240);
    for (int i = 0; i < 480; ++i) {
        bed.drag(0.625f, 0.25f);
        bed.runtime.advance(period);
    }
    bed.runtime.advance(std::chrono::seconds(1));
    EXPECT_EQ(bed.frameOf(7), (Rect{600, 320, 800, 500}));
    EXPECT_EQ(bed.accessibility->maxInFlight.load(), 1);
    Point last = editorFrame.origin();
    size_t writes = 0;
    for (const auto& line : bed.accessibility->take()) {
        Point at;
        ASSERT_EQ(std::sscanf(line.c_str(), "set AXPosition (%lf,%lf)", &at.x, &at.y), 2) << line;
        EXPECT_GE(std::max(std::abs(at.x - last.x), std::abs(at.y - last.y)), 0.5) << line;
        last = at;
        ++writes;
    }
    EXPECT_LT(writes, 480u / 4) << "writes that took 20–50 ms gathered the deltas between them";
    EXPECT_FALSE(bed.injector->liveDebugState().workerActive);

    // Pushed on, it keeps 120 pt visible sideways and its top 48 pt above the visible bottom.
    bed.drag(-5000, 5000);
    bed.runtime.advance(std::chrono::seconds(1));
    EXPECT_EQ(bed.frameOf(7), (Rect{-680, 864, 800, 500}));
    // A pinch stays within 240 x 160 and the visible frame.
    for (int i = 0; i < 5; ++i) bed.drag(0, 0, 5);
    bed.runtime.advance(std::chrono::seconds(1));
    EXPECT_EQ(bed.frameOf(7), visibleFrame);
    for (int i = 0; i < 5; ++i) {
        bed.drag(0, 0, 0.1f);  // at most 0.35 a round
        bed.runtime.advance(std::chrono::seconds(1));
    }
    const auto pinched = bed.frameOf(7).value_or(Rect{});
    EXPECT_EQ(pinched.size(), (Size{240, 160}));
    EXPECT_EQ(pinched.intersection(visibleFrame), pinched);
}

TEST(WindowManipulationTest, AnEndDuringAWriteDiscardsItsResult) {
    Bed bed;
    bed.accessibility->writeDelay = [](std::string_view) { return std::chrono::milliseconds(40); };
    ASSERT_TRUE(bed.begin(1).ok);
    bed.injector->inject(InputEvent::windowResizeDelta(100, 50));
    bed.runtime.advance(std::chrono::milliseconds(10));
    EXPECT_TRUE(bed.injector->liveDebugState().workerActive);
    bed.injector->endWindowManipulation();
    bed.runtime.advance(std::chrono::milliseconds(100));
    const auto state = bed.injector->liveDebugState();
    EXPECT_FALSE(state.open);
    EXPECT_FALSE(state.workerActive);
    EXPECT_EQ(state.rect, editorFrame) << "the write-back of the ended session is dropped";
    bed.drag(50, 0);
    bed.runtime.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(bed.frameOf(7).value_or(Rect{}).x, 300) << "no session, no move";
}

TEST(WindowManipulationTest, ClosingAWindow) {
    Bed bed;
    EXPECT_FALSE(bed.injector->closeTargetWindow("", std::nullopt));
    EXPECT_FALSE(bed.injector->closeTargetWindow("com.example.missing", std::nullopt));
    EXPECT_TRUE(bed.injector->closeTargetWindow("com.example.editor", 7));
    bed.advanceMs(200);
    EXPECT_FALSE(bed.frameOf(7)) << "closed by its close button";
    EXPECT_TRUE(bed.poster->take().empty());
}

TEST(WindowManipulationTest, WithoutACloseButtonCommandWFollowsOnlyWhileTheAppIsInFront) {
    auto scene = editorScene();
    scene.windows.back().hasCloseButton = false;
    scene.apps.push_back(sceneApp(300, "com.example.viewer", "Viewer"));
    scene.windows.insert(scene.windows.begin(), sceneWindow(8, 300, {0, 30, 300, 300}));
    {
        Bed bed(scene);
        EXPECT_TRUE(bed.injector->closeTargetWindow("com.example.editor", 7));
        bed.advanceMs(79);
        EXPECT_TRUE(bed.poster->take().empty());
        EXPECT_EQ(bed.desktop.model->frontmostPid(), 200);
        bed.advanceMs(1);
        EXPECT_EQ(bed.poster->take(), shortcutLines(13, 0x100000));
    }
    {
        // The user brings another app forward before the shortcut is due.
        Bed bed(scene);
        EXPECT_TRUE(bed.injector->closeTargetWindow("com.example.editor", 7));
        bed.runtime.runUntilIdle();
        bed.runtime.mainQueue()->async([&bed] { (void)bed.desktop.workspace->activate(300, {}); });
        bed.advanceMs(100);
        EXPECT_TRUE(bed.poster->take().empty()) << "Command-W would close the viewer's window";
        EXPECT_TRUE(bed.frameOf(8));
    }
}

}  // namespace
}  // namespace window_manipulation_test
}  // namespace orvane::testing
