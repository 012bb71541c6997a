#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tests/host/input/support/WindowActionsDesktop.h"

namespace orvane::testing {
namespace quick_actions_test {
namespace {

constexpr Rect target{0, 0, 1512, 982};

// An editor (pid 200) with one window in the middle of the target.
DesktopScene editorScene(bool trusted = true) {
    auto scene = windowActionsScene();
    scene.accessibilityTrusted = trusted;
    scene.apps.push_back(sceneApp(200, "com.example.editor", "Editor"));
    scene.windows.push_back(sceneWindow(7, 200, {300, 200, 800, 500}));
    return scene;
}

struct Bed : WindowActionsBed {
    explicit Bed(DesktopScene scene = editorScene(), CaptureMode mode = CaptureMode::physicalDisplay)
        : WindowActionsBed(std::move(scene)) {
        injector->updateCaptureTarget(mode, target, std::nullopt);
    }
};

TEST(QuickActionsTest, ShortcutsPostExactlyTheirKeyStrokes) {
    struct Case {
        QuickMacAction action;
        uint16_t key;
        uint64_t flags;
    };
    const Case cases[] = {{QuickMacAction::paste, 9, 0x100000},
                          {QuickMacAction::escape, 53, 0},
                          {QuickMacAction::redo, 6, 0x120000},
                          {QuickMacAction::spaceSwitchRight, 124, 0x40000}};
    Bed bed;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        bed.quick(c.action);
        EXPECT_EQ(bed.poster->take(), shortcutLines(c.key, c.flags));
    }
}

TEST(QuickActionsTest, DockNotificationsComeFirst) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> dockTakes;
        QuickMacAction action;
        std::vector<std::string> posted;
    };
    const Case cases[] = {
        {"show desktop taken by the Dock",
         std::vector<std::string>{"com.apple.showdesktop.awake"},
         QuickMacAction::showDesktop,
         {}},
        {"show desktop without the entry point", std::nullopt, QuickMacAction::showDesktop, shortcutLines(103, 0)},
        {"the Dock refuses app exposé", std::vector<std::string>{}, QuickMacAction::appExpose,
         shortcutLines(125, 0x40000)},
        {"mission control without Dock or app", std::nullopt, QuickMacAction::missionControl,
         shortcutLines(126, 0x40000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto scene = editorScene();
        scene.prompts.dockNotifications = c.dockTakes;
        Bed bed(scene);
        bed.quick(c.action);
        EXPECT_EQ(bed.poster->take(), c.posted);
    }
}

TEST(QuickActionsTest, MissionControlWithoutTheDockOpensItsApp) {
    auto scene = editorScene();
    scene.installedApps.push_back({.bundleID = "com.apple.exposelauncher",
                                   .name = "Mission Control",
                                   .bundlePath = std::string(InputInjector::missionControlPath),
                                   .launchTime = std::chrono::milliseconds(100)});
    Bed bed(scene);
    bed.existingPaths.insert(InputInjector::missionControlPath);
    bed.quick(QuickMacAction::missionControl);
    bed.advanceMs(200);
    EXPECT_TRUE(bed.poster->take().empty());
    EXPECT_FALSE(bed.desktop.workspace->runningApplications("com.apple.exposelauncher").empty());
}

TEST(QuickActionsTest, ArrangementsWriteSizeAndPositionTwiceThenRaise) {
    struct Case {
        QuickMacAction action;
        Rect frame;
    };
    const Case cases[] = {{QuickMacAction::tileWindowLeft, {0, 30, 756, 952}},
                          {QuickMacAction::centerWindow, {166, 116, 1179, 780}},
                          {QuickMacAction::tileWindowRight, {756, 30, 756, 952}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        Bed bed;
        bed.quick(c.action);
        const auto size = fmt::format("set AXSize {:g}x{:g} on 7", c.frame.width, c.frame.height);
        const auto position = fmt::format("set AXPosition ({:g},{:g}) on 7", c.frame.x, c.frame.y);
        EXPECT_EQ(bed.accessibility->take(), (std::vector<std::string>{size, position, size, position,
                                                                       "press AXRaise on 7", "set AXMain true on 7"}));
        EXPECT_EQ(bed.frameOf(7), c.frame);
        EXPECT_TRUE(bed.poster->take().empty());
    }
}

TEST(QuickActionsTest, WithoutTrustOnlyMinimizeFallsBackToItsShortcut) {
    Bed bed(editorScene(false));
    bed.quick(QuickMacAction::minimizeWindow);
    EXPECT_EQ(bed.poster->take(), shortcutLines(46, 0x100000));
    bed.quick(QuickMacAction::maximizeWindow);
    EXPECT_TRUE(bed.poster->take().empty());
    bed.quick(QuickMacAction::toggleFullScreen);
    EXPECT_EQ(bed.poster->take(), shortcutLines(3, 0x140000));
    bed.quick(QuickMacAction::exitFullScreen);
    EXPECT_TRUE(bed.poster->take().empty());
    EXPECT_EQ(bed.frameOf(7), (Rect{300, 200, 800, 500}));
}

TEST(QuickActionsTest, MinimizeWithTrustMinimizesTheTargetWindow) {
    Bed bed;
    bed.quick(QuickMacAction::minimizeWindow);
    EXPECT_TRUE(bed.poster->take().empty());
    EXPECT_TRUE(bed.desktop.model->window(7)->isMinimised);
}

// Three editor windows numbered 40, 12 and 77 front to back.
DesktopScene threeWindowScene() {
    auto scene = windowActionsScene();
    scene.apps.push_back(sceneApp(200, "com.example.editor", "Editor"));
    scene.apps.push_back(sceneApp(300, "com.example.viewer", "Viewer"));
    scene.windows.push_back(sceneWindow(40, 200, {100, 100, 900, 600}));
    scene.windows.push_back(sceneWindow(12, 300, {200, 150, 900, 600}));
    scene.windows.push_back(sceneWindow(77, 200, {300, 200, 900, 600}));
    return scene;
}

TEST(QuickActionsTest, TheRailStepsFirstAndItsFallbackPicksByWindowNumber) {
    struct Case {
        QuickMacAction action;
        int delta;
        uint32_t raised;
        int32_t activated;
    };
    const Case cases[] = {{QuickMacAction::switchWindowNext, 1, 77, 200},
                          {QuickMacAction::switchWindowPrev, -1, 12, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        Bed bed(threeWindowScene());
        bed.rail->stepFindsTarget = false;
        bed.quick(c.action);
        EXPECT_EQ(bed.rail->steps(), std::vector<int>{c.delta});
        const auto token = std::to_string(c.raised);
        EXPECT_EQ(bed.accessibility->take(),
                  (std::vector<std::string>{"press AXRaise on " + token, "set AXMain true on " + token,
                                            "set AXFocused true on " + token}));
        EXPECT_EQ(bed.desktop.model->frontmostPid(), c.activated);
        EXPECT_TRUE(bed.poster->take().empty());
    }
}

TEST(QuickActionsTest, TheRailFindingItsTargetLeavesNoFallback) {
    Bed bed(threeWindowScene());
    bed.rail->stepFindsTarget = true;
    bed.quick(QuickMacAction::switchWindowNext);
    EXPECT_EQ(bed.rail->steps(), std::vector<int>{1});
    EXPECT_TRUE(bed.accessibility->take().empty());
    EXPECT_TRUE(bed.poster->take().empty());
}

TEST(QuickActionsTest, TheRailEngineStepsToAnotherWindowOrFallsBack) {
    {
        SCOPED_TRACE("three windows: the engine raises another one itself");
        WindowActionsBed bed(threeWindowScene(), WindowActionsBed::Rail::engine);
        bed.injector->updateCaptureTarget(CaptureMode::physicalDisplay, target, std::nullopt);
        const uint64_t before = bed.engine->currentFocusSequence();
        bed.quick(QuickMacAction::switchWindowNext);
        bed.runtime.advance(std::chrono::seconds(1));
        EXPECT_EQ(bed.engine->currentFocusSequence(), before + 1);
        const auto lines = bed.accessibility->take();
        EXPECT_TRUE(
            std::ranges::any_of(lines, [](const std::string& line) { return line.starts_with("press AXRaise"); }));
        EXPECT_TRUE(bed.poster->take().empty());
    }
    {
        SCOPED_TRACE("one window: the engine has nowhere to go and the fallback switches by shortcut");
        WindowActionsBed bed(editorScene(), WindowActionsBed::Rail::engine);
        bed.injector->updateCaptureTarget(CaptureMode::physicalDisplay, target, std::nullopt);
        bed.quick(QuickMacAction::switchWindowNext);
        bed.runtime.advance(std::chrono::seconds(1));
        EXPECT_EQ(bed.poster->take(), shortcutLines(48, 0x100000));
    }
}

TEST(QuickActionsTest, OneQualifyingWindowSwitchesByShortcut) {
    struct Case {
        CaptureMode mode;
        QuickMacAction action;
        std::vector<std::string> posted;
    };
    const Case cases[] = {
        {CaptureMode::physicalDisplay, QuickMacAction::switchWindowNext, shortcutLines(48, 0x100000)},
        {CaptureMode::physicalDisplay, QuickMacAction::switchWindowPrev, shortcutLines(48, 0x120000)},
        {CaptureMode::virtualDisplay, QuickMacAction::switchWindowNext, shortcutLines(50, 0x100000)},
        {CaptureMode::appStage, QuickMacAction::switchWindowPrev, shortcutLines(50, 0x120000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Bed bed(editorScene(), c.mode);
        bed.rail->stepFindsTarget = false;
        bed.quick(c.action);
        EXPECT_EQ(bed.poster->take(), c.posted);
    }
}

TEST(QuickActionsTest, DockRevealPushesTwiceAtTheBottomEdge) {
    Bed bed;
    bed.quick(QuickMacAction::revealDock);
    EXPECT_EQ(bed.poster->take(),
              std::vector<std::string>{"type=5 flags=0x0 at=(756,981) f4=0 f5=8 f42=0x4f5256414e01"});
    bed.advanceMs(44);
    EXPECT_TRUE(bed.poster->take().empty());
    bed.advanceMs(1);
    EXPECT_EQ(bed.poster->take(),
              std::vector<std::string>{"type=5 flags=0x0 at=(756,981) f4=0 f5=10 f42=0x4f5256414e01"});

    for (const auto mode : {CaptureMode::virtualDisplay, CaptureMode::appStage}) {
        Bed other(editorScene(), mode);
        other.quick(QuickMacAction::revealDock);
        other.advanceMs(100);
        EXPECT_TRUE(other.poster->take().empty());
    }
}

TEST(QuickActionsTest, ExitFullScreenLeavesAWindowedWindowAlone) {
    Bed bed;
    bed.quick(QuickMacAction::exitFullScreen);
    EXPECT_TRUE(bed.poster->take().empty());
    EXPECT_TRUE(bed.accessibility->take().empty());
}

TEST(QuickActionsTest, ToggleFullScreenSetsTheAttribute) {
    Bed bed;
    bed.quick(QuickMacAction::toggleFullScreen);
    bed.advanceMs(1000);
    EXPECT_TRUE(bed.poster->take().empty());
    EXPECT_TRUE(bed.desktop.model->window(7)->isFullScreen);
}

TEST(QuickActionsTest, NotificationCenterPressesTheControlCenterClock) {
    auto scene = editorScene();
    auto center = sceneApp(303, "com.apple.controlcenter", "Control Center");
    center.activationPolicy = ActivationPolicy::accessory;
    SceneElement extras;
    extras.role = "AXMenuBar";
    for (const char* identifier : {"com.apple.menuextra.battery", "com.apple.menuextra.clock"}) {
        SceneElement item;
        item.role = "AXMenuBarItem";
        item.attributes = {{"AXIdentifier", std::string(identifier)}};
        item.actions = {"AXPress"};
        extras.children.push_back(std::move(item));
    }
    center.extrasMenuBar = std::move(extras);
    scene.apps.push_back(std::move(center));
    Bed bed(scene);
    bed.quick(QuickMacAction::notificationCenter);
    const auto pressed = bed.accessibility->take();
    ASSERT_EQ(pressed.size(), 1u) << "the clock only, not the battery";
    EXPECT_TRUE(pressed[0].starts_with("press AXPress on "));
    EXPECT_TRUE(bed.poster->take().empty());
}

TEST(QuickActionsTest, NotificationCenterWithoutTheClockClicksTheTopRightCorner) {
    Bed bed;
    bed.quick(QuickMacAction::notificationCenter);
    const auto posted = bed.poster->take();
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_NE(posted[0].find("type=5 flags=0x0 at=(1494,12)"), std::string::npos);
    EXPECT_NE(posted[1].find("type=1 flags=0x0 at=(1494,12)"), std::string::npos);
    EXPECT_NE(posted[2].find("type=2 flags=0x0 at=(1494,12)"), std::string::npos);
    EXPECT_NE(posted[3].find("at=(700,500)"), std::string::npos) << "back where the pointer was";
}

}  // namespace
}  // namespace quick_actions_test
}  // namespace orvane::testing
