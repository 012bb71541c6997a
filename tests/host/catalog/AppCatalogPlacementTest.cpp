#include <gtest/gtest.h>

#include <cmath>

#include "host/catalog/StagingGeometry.h"
#include "support/CatalogTestBed.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::catalogScene;
using testing::CatalogTestBed;
using testing::safariPid;
using testing::sceneWindow;
using testing::stageDisplay;
using testing::terminalPid;
using testing::terminalWindow;

constexpr int32_t notesPid = 400;
constexpr uint32_t notesWindow = 41;
const DisplayRect stageBounds{stageDisplay.x, stageDisplay.y, stageDisplay.width, stageDisplay.height};

// A job of the catalog run to its end on virtual time, with the virtual
// milliseconds it took.
template <class T>
struct Finished {
    std::optional<T> value;
    int64_t elapsedMs = 0;
};

template <class T, class Start>
Finished<T> runToEnd(CatalogTestBed& bed, Start start) {
    Finished<T> finished;
    const uint64_t began = bed.runtime.clock().monotonicNs();
    std::optional<uint64_t> ended;
    start([&](T value) {
        finished.value = std::move(value);
        ended = bed.runtime.clock().monotonicNs();
    });
    for (int step = 0; step < 20'000 && !finished.value; ++step) bed.advance(1ms);
    bed.runtime.runUntilIdle();
    finished.elapsedMs = static_cast<int64_t>((ended.value_or(began) - began) / 1'000'000);
    return finished;
}

Finished<FocusAppResult> focus(CatalogTestBed& bed, FocusOrLaunchRequest request) {
    return runToEnd<FocusAppResult>(bed, [&](auto done) { bed.catalog->focusOrLaunchApp(request, done); });
}

Finished<AppCatalog::PlacedAppWindow> place(CatalogTestBed& bed, AppCatalog::PlaceRequest request) {
    return runToEnd<AppCatalog::PlacedAppWindow>(bed, [&](auto done) { bed.catalog->placeAppWindow(request, done); });
}

Finished<SplitAppsResult> split(CatalogTestBed& bed, const std::string& left, const std::string& right) {
    return runToEnd<SplitAppsResult>(bed, [&](auto done) {
        bed.catalog->arrangeSplitApps(
            {.leftBundleID = left, .rightBundleID = right, .splitRatio = 0.5, .targetBounds = stageBounds}, done);
    });
}

int activations(CatalogTestBed& bed, int32_t pid) {
    int count = 0;
    for (const auto& event : bed.desktop.model->events())
        count += event.kind == DesktopEvent::Kind::activate && event.pid == pid;
    return count;
}

DesktopScene notesScene(Rect bounds = {200, 120, 700, 600}) {
    auto scene = catalogScene();
    scene.apps.push_back(
        {.pid = notesPid, .bundleID = "com.apple.Notes", .name = "Notes", .bundlePath = "/Applications/Notes.app"});
    scene.windows.insert(scene.windows.begin(), sceneWindow(notesWindow, notesPid, bounds, "Notes"));
    return scene;
}

TEST(AppCatalogPlacementTest, TheStageFollowsTheTargetBounds) {
    struct Case {
        Rect target;
        std::optional<Rect> stage;
    };
    const std::vector<Case> cases{
        {{0, 0, 1920, 1080}, Rect{0, 30, 1920, 1050}},
        {{100, 50, 300, 240}, Rect{100, 74, 320, 240}},
        {{0, 0, 1000, 250}, Rect{0, 25, 1000, 240}},
        {{0, 0, 299, 1000}, std::nullopt},
        {{0, 0, 800, 239}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.target.width) + "x" + ::testing::PrintToString(c.target.height));
        EXPECT_EQ(StagingGeometry::stageRect(c.target), c.stage);
    }
}

TEST(AppCatalogPlacementTest, AWindowIsFittedOrCentredOnTheStage) {
    struct Case {
        const char* name;
        Rect window;
        Rect stage;
        Rect expected;
    };
    const std::vector<Case> cases{
        {"small keeps its size", {50, 50, 500, 400}, {0, 30, 1920, 1050}, {710, 355, 500, 400}},
        {"large fills", {50, 50, 1200, 900}, {0, 0, 1024, 700}, {0, 0, 1024, 700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = notesScene(c.window);
        scene.displays[1].bounds = {c.stage.x + 2000, c.stage.y, c.stage.width, c.stage.height};
        CatalogTestBed bed(scene);
        Rect stage = c.stage;
        stage.x += 2000;
        auto placed = place(bed, {.bundleID = "com.apple.Notes", .stage = stage, .targetBounds = stage});
        ASSERT_TRUE(placed.value);
        EXPECT_TRUE(placed.value->placedOnTargetDisplay);
        Rect expected = c.expected;
        expected.x += 2000;
        EXPECT_EQ(bed.bounds(notesWindow), expected);
    }
}

TEST(AppCatalogPlacementTest, AWindowFillsTheStageAndIsRememberedAndPutBack) {
    CatalogTestBed bed(notesScene());
    auto done = focus(bed, {.bundleID = "com.apple.Notes", .targetBounds = stageBounds});
    ASSERT_TRUE(done.value);
    EXPECT_TRUE(done.value->placedOnTargetDisplay);
    EXPECT_EQ(done.value->windowID, notesWindow);
    const Rect stage{1920, 30, 1600, 1000};
    EXPECT_EQ(bed.bounds(notesWindow), stage);
    EXPECT_EQ(done.value->bounds, toDisplayRect(stage));
    // One pass: 35 + 55 + 60 ms of waits.
    EXPECT_EQ(done.elapsedMs, 150);
    auto moved = bed.catalog->debugState().movedWindows;
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].windowID, notesWindow);
    EXPECT_TRUE(bed.fileText(bed.stagedFile()).has_value());
    bed.catalog->restoreMovedWindows({});
    bed.runtime.runUntilIdle();
    EXPECT_EQ(bed.bounds(notesWindow), (Rect{200, 120, 700, 600}));
}

TEST(AppCatalogPlacementTest, WithoutAStageTheAppIsOnlyFocused) {
    CatalogTestBed bed(notesScene());
    auto done = focus(bed, {.bundleID = "com.apple.Notes",
                            .targetBounds = DisplayRect{0, 0, 299, 1000},
                            .restoreOtherStagedWindows = true});
    ASSERT_TRUE(done.value);
    EXPECT_TRUE(done.value->placedOnTargetDisplay);
    EXPECT_EQ(bed.bounds(notesWindow), (Rect{200, 120, 700, 600}));
    EXPECT_TRUE(bed.catalog->debugState().movedWindows.empty());
    EXPECT_GE(activations(bed, notesPid), 1);
}

TEST(AppCatalogPlacementTest, AnAppWithoutAVisibleWindowIsOpenedByIDWithoutAStage) {
    auto scene = notesScene();
    scene.windows.erase(scene.windows.begin());
    scene.apps.back().bundlePath.clear();  // nothing to re-open by location
    CatalogTestBed bed(scene);
    auto done = focus(bed, {.bundleID = "com.apple.Notes"});
    ASSERT_TRUE(done.value);
    EXPECT_TRUE(done.value->placedOnTargetDisplay);
    EXPECT_EQ(bed.desktop.launcher->openedBundles(), (std::vector<std::string>{"com.apple.Notes"}));
    // Three search passes (two 150 ms waits), then 130 ms, open by ID, 140 ms.
    EXPECT_EQ(done.elapsedMs, 2 * 150 + 130 + 140);
}

TEST(AppCatalogPlacementTest, ALaunchedAppWithoutAWindowIsSearchedSeventeenTimes) {
    auto scene = catalogScene();
    scene.installedApps.push_back({.bundleID = "com.example.Quiet",
                                   .name = "Quiet",
                                   .bundlePath = "/Applications/Quiet.app",
                                   .launchTime = 400ms,
                                   .opensWindow = false});
    CatalogTestBed bed(scene);
    auto done = place(
        bed, {.bundleID = "  com.example.Quiet\n", .stage = Rect{1920, 30, 1600, 1000}, .targetBounds = stageDisplay});
    ASSERT_TRUE(done.value);
    EXPECT_TRUE(done.value->pid.has_value());
    EXPECT_FALSE(done.value->placedOnTargetDisplay);
    EXPECT_FALSE(done.value->windowID.has_value());
    // The launch, then 16 waits of 150 ms between 17 passes.
    EXPECT_EQ(done.elapsedMs, 400 + 16 * 150);
}

TEST(AppCatalogPlacementTest, NothingHappensForAnEmptyOrUnknownApp) {
    CatalogTestBed bed;
    for (const char* bundleID : {"   ", "com.example.Missing"}) {
        SCOPED_TRACE(bundleID);
        auto done =
            place(bed, {.bundleID = bundleID, .stage = Rect{1920, 30, 1600, 1000}, .targetBounds = stageDisplay});
        ASSERT_TRUE(done.value);
        EXPECT_EQ(*done.value, AppCatalog::PlacedAppWindow{});
    }
}

TEST(AppCatalogPlacementTest, AWindowIsPlacedWhenItsAppKeepsFortyFivePercentOnTheDisplay) {
    struct Case {
        const char* name;
        double share;
        bool placed;
        int64_t elapsedMs;
    };
    // Three passes of 150 ms, 90 + 90 ms between them and 60 ms at the end.
    const std::vector<Case> cases{{"45 %", 0.45, true, 150}, {"44 %", 0.44, false, 3 * 150 + 90 + 90 + 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 1000 × 500 with `share` of its width over the stage display's left edge.
        const Rect home{stageDisplay.x - 1000 * (1 - c.share), 200, 1000, 500};
        auto scene = notesScene(home);
        // The app keeps the window's left edge where it is and its size at most 1000 × 500.
        scene.apps.back().accessibility.originBounds = Rect{0, 0, home.x, 1000};
        scene.apps.back().accessibility.maxSize = Size{1000, 500};
        CatalogTestBed bed(scene);
        auto done = focus(bed, {.bundleID = "com.apple.Notes", .targetBounds = stageBounds});
        ASSERT_TRUE(done.value);
        EXPECT_EQ(done.value->placedOnTargetDisplay, c.placed);
        EXPECT_EQ(done.elapsedMs, c.elapsedMs);
        if (!c.placed) {
            // Activated before the third pass and once more when given up.
            EXPECT_GE(activations(bed, notesPid), 2);
            EXPECT_TRUE(bed.catalog->debugState().movedWindows.empty());
            EXPECT_FALSE(bed.fileText(bed.stagedFile()).has_value());
            EXPECT_EQ(bed.bounds(notesWindow), StagingGeometry::clampToMainDisplay(home, testing::mainDisplay));
        }
    }
}

TEST(AppCatalogPlacementTest, AFullScreenWindowLeavesFullScreenFirst) {
    auto scene = notesScene();
    scene.windows.front().isFullScreen = true;
    scene.windows.front().bounds = {0, 0, 1440, 900};
    scene.apps.back().accessibility.fullScreenExitSteps = 3;
    CatalogTestBed bed(scene);
    auto done = focus(bed, {.bundleID = "com.apple.Notes", .targetBounds = stageBounds});
    ASSERT_TRUE(done.value);
    EXPECT_TRUE(done.value->placedOnTargetDisplay);
    EXPECT_EQ(done.elapsedMs, 3 * 80 + 120 + 150);
    EXPECT_EQ(bed.bounds(notesWindow), (Rect{1920, 30, 1600, 1000}));
}

TEST(AppCatalogPlacementTest, AStageUnder200PointsMovesNothing) {
    CatalogTestBed bed(notesScene());
    auto done =
        place(bed, {.bundleID = "com.apple.Notes", .stage = Rect{1920, 30, 400, 180}, .targetBounds = stageDisplay});
    ASSERT_TRUE(done.value);
    EXPECT_FALSE(done.value->placedOnTargetDisplay);
    EXPECT_EQ(bed.bounds(notesWindow), (Rect{200, 120, 700, 600}));
    EXPECT_TRUE(bed.catalog->debugState().movedWindows.empty());
}

// ---- Fresh windows.

DesktopScene browserScene() {
    auto scene = catalogScene();
    scene.windows.push_back(sceneWindow(21, safariPid, {100, 100, 900, 600}, "Start"));
    return scene;
}

SceneElement newWindowMenu(std::optional<std::chrono::milliseconds> opensAfter) {
    SceneElement item{.role = "AXMenuItem",
                      .attributes = {{"AXTitle", std::string("New Window")}, {"AXEnabled", true}},
                      .actions = {"AXPress"}};
    item.pressOpensWindowAfter = opensAfter;
    return {.role = "AXMenuBar",
            .children = {SceneElement{.role = "AXMenuBarItem",
                                      .attributes = {{"AXTitle", std::string("File")}},
                                      .children = {SceneElement{.role = "AXMenu", .children = {item}}}}}};
}

TEST(AppCatalogPlacementTest, ABrowserWindowAlreadyOnTheDisplayIsReusedWithoutASettleGuard) {
    auto scene = browserScene();
    scene.windows.back().bounds = {stageDisplay.x - 400, 100, 800, 600};  // half on the display
    CatalogTestBed bed(scene);
    auto done = focus(bed, {.bundleID = "com.apple.Safari", .targetBounds = stageBounds});
    ASSERT_TRUE(done.value);
    EXPECT_EQ(done.value->windowID, 21u);
    EXPECT_TRUE(done.value->placedOnTargetDisplay);
    EXPECT_TRUE(bed.desktop.launcher->requests().empty());
    auto moved = bed.catalog->debugState().movedWindows;
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].isSpawned, false);
    // No settle guard: a window the app takes away again stays away.
    bed.desktop.model->moveWindow(21, {100, 100, 800, 600});
    bed.advance(3s);
    EXPECT_EQ(bed.bounds(21), (Rect{100, 100, 800, 600}));
}

TEST(AppCatalogPlacementTest, TheNewestParkedWindowIsReused) {
    auto scene = browserScene();
    scene.windows.push_back(sceneWindow(7, safariPid, {120, 120, 800, 600}, "Parked 7"));
    scene.windows.push_back(sceneWindow(9, safariPid, {140, 140, 800, 600}, "Parked 9"));
    CatalogTestBed bed(scene);
    for (uint32_t parked : {7u, 9u}) {
        bed.catalog->rememberMovedWindow(parked, safariPid, "com.apple.Safari", {100, 100, 800, 600}, true);
    }
    bed.catalog->restoreMovedWindows({.includingSpawned = true});
    bed.runtime.runUntilIdle();
    ASSERT_EQ(bed.catalog->debugState().parkedSpawnedWindowIDsByBundle["com.apple.Safari"],
              (std::vector<uint32_t>{7, 9}));
    auto done = focus(bed, {.bundleID = "com.apple.Safari", .targetBounds = stageBounds});
    ASSERT_TRUE(done.value);
    EXPECT_EQ(done.value->windowID, 9u);
    EXPECT_TRUE(done.value->placedOnTargetDisplay);
    auto state = bed.catalog->debugState();
    EXPECT_EQ(state.parkedSpawnedWindowIDsByBundle["com.apple.Safari"], (std::vector<uint32_t>{7}));
    ASSERT_EQ(state.movedWindows.size(), 1u);
    EXPECT_EQ(state.movedWindows[0].isSpawned, true);
    // The settle guard puts the window back on the stage when its app moves it away.
    const Rect placed = bed.bounds(9);
    bed.desktop.model->moveWindow(9, {100, 100, 800, 600});
    bed.advance(400ms);
    EXPECT_EQ(bed.bounds(9), placed);
}

TEST(AppCatalogPlacementTest, ANewWindowIsWaitedForInStepsOf25Milliseconds) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> opensAfter;
        bool placed;
        int64_t waitMs;  // the checks' waits
    };
    const std::vector<Case> cases{{"opens after 190 ms", 190ms, true, 8 * 25},
                                  {"never opens", std::nullopt, false, 180 * 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = browserScene();
        scene.apps[3].menuBar = newWindowMenu(c.opensAfter);
        scene.apps[3].bundlePath = "/Applications/Google Chrome.app";
        scene.windows.push_back(sceneWindow(31, testing::chromePid, {100, 100, 900, 600}, "Chrome"));
        CatalogTestBed bed(scene);
        auto done = focus(bed, {.bundleID = "com.google.Chrome", .targetBounds = stageBounds});
        ASSERT_TRUE(done.value);
        EXPECT_EQ(done.value->placedOnTargetDisplay, c.placed);
        if (c.placed) {
            EXPECT_NE(done.value->windowID, 31u);
            EXPECT_EQ(done.elapsedMs, c.waitMs + 150);
        } else {
            EXPECT_EQ(done.value->windowID, 31u);
            EXPECT_EQ(bed.bounds(31), (Rect{100, 100, 900, 600}));
            EXPECT_TRUE(bed.catalog->debugState().movedWindows.empty());
            EXPECT_EQ(done.elapsedMs, c.waitMs);
        }
    }
}

// ---- Split stage.

TEST(AppCatalogPlacementTest, TheSplitHalvesFollowTheRatio) {
    struct Case {
        const char* name;
        Rect target;
        double ratio;
        Rect left;
        Rect right;
    };
    const std::vector<Case> cases{
        {"half", {0, 0, 1920, 1080}, 0.5, {0, 30, 960, 1050}, {960, 30, 960, 1050}},
        {"0.9 counts as 0.7", {0, 0, 1000, 800}, 0.9, {0, 30, 700, 770}, {700, 30, 300, 770}},
        {"NaN counts as 0.7", {0, 0, 1000, 800}, std::nan(""), {0, 30, 700, 770}, {700, 30, 300, 770}},
        {"0.1 counts as 0.3", {0, 0, 1000, 800}, 0.1, {0, 30, 300, 770}, {300, 30, 700, 770}},
        {"narrow halves overlap", {50, 0, 320, 800}, 0.3, {50, 30, 240, 770}, {146, 30, 240, 770}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto halves = StagingGeometry::splitHalves(c.target, c.ratio);
        EXPECT_EQ(halves.left, c.left);
        EXPECT_EQ(halves.right, c.right);
    }
}

TEST(AppCatalogPlacementTest, TwoAppsAreSplitWithTheLeftOneFocused) {
    auto scene = notesScene({100, 100, 900, 700});
    CatalogTestBed bed(scene);
    bed.catalog->setPreferNewWindowOnVirtualStage(false);
    auto done = split(bed, "com.apple.Notes", "com.apple.Terminal");
    ASSERT_TRUE(done.value);
    EXPECT_EQ(done.value->leftWindowID, notesWindow);
    EXPECT_EQ(done.value->rightWindowID, terminalWindow);
    EXPECT_EQ(bed.bounds(notesWindow), (Rect{1920, 30, 800, 1000}));
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{2720, 30, 800, 1000}));
    EXPECT_EQ(bed.desktop.model->frontmostPid(), notesPid);
}

// A small window is centred on its half before it fills it, and the app
// may take the halves late or round their size: what goes back at the end
// is each window's own frame, unless the user moved it after the split.
TEST(AppCatalogPlacementTest, SplitWindowsGoBackWhereTheyWereUnlessTheUserMovedThem) {
    struct Case {
        const char* name;
        AccessibilityBehaviour notes;
        std::optional<Rect> movedByUser;
    };
    const Rect notesHome{200, 120, 500, 400};
    const Rect terminalHome{420, 240, 900, 560};
    const std::vector<Case> cases{
        {"taken at once", {}, std::nullopt},
        {"taken late", {.applyDelay = 70ms}, std::nullopt},
        {"rounded to the app's steps", {.maxSize = Size{790, 985}}, std::nullopt},
        {"moved by the user after the split", {}, Rect{1990, 130, 700, 800}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = notesScene(notesHome);
        scene.apps.back().accessibility = c.notes;
        CatalogTestBed bed(scene);
        bed.catalog->setPreferNewWindowOnVirtualStage(false);
        auto done = split(bed, "com.apple.Notes", "com.apple.Terminal");
        ASSERT_TRUE(done.value);
        bed.advance(200ms);
        const Rect left = bed.bounds(notesWindow);
        EXPECT_EQ(left.origin(), (Point{1920, 30}));
        EXPECT_GE(left.width, 790);
        if (c.movedByUser) bed.desktop.model->moveWindow(notesWindow, *c.movedByUser);

        bed.catalog->restoreMovedWindows({.includingSpawned = true});
        bed.advance(200ms);
        EXPECT_EQ(bed.bounds(notesWindow), c.movedByUser.value_or(notesHome));
        EXPECT_EQ(bed.bounds(terminalWindow), terminalHome);
    }
}

TEST(AppCatalogPlacementTest, OneBrowserInBothPanesGetsTwoWindows) {
    auto scene = browserScene();
    scene.apps[2].menuBar = newWindowMenu(100ms);
    CatalogTestBed bed(scene);
    auto done = split(bed, "com.apple.Safari", "com.apple.Safari");
    ASSERT_TRUE(done.value);
    ASSERT_TRUE(done.value->leftWindowID && done.value->rightWindowID);
    EXPECT_NE(*done.value->leftWindowID, *done.value->rightWindowID);
}

}  // namespace
}  // namespace orvane
