#include <gtest/gtest.h>

#include "core/common/Log.h"
#include "support/CatalogTestBed.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::catalogScene;
using testing::CatalogTestBed;
using testing::safariPid;
using testing::sceneWindow;
using testing::terminalPid;
using testing::terminalWindow;

const std::string terminal = "com.apple.Terminal";

void stageTerminal(CatalogTestBed& bed, bool spawned) {
    bed.catalog->rememberMovedWindow(terminalWindow, terminalPid, terminal, {420, 240, 900, 560}, spawned);
    bed.desktop.model->moveWindow(terminalWindow, {1920, 30, 1600, 1000});
}

TEST(AppCatalogRestoreTest, SpawnedWindowsStayUnlessIncludedThenAreMinimisedAndParkedOnce) {
    CatalogTestBed bed;
    stageTerminal(bed, true);
    bed.catalog->restoreMovedWindows({});
    EXPECT_EQ(bed.catalog->debugState().movedWindows.size(), 1u);
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{1920, 30, 1600, 1000}));

    bed.catalog->restoreMovedWindows({.includingSpawned = true});
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{420, 240, 900, 560}));
    EXPECT_TRUE(bed.desktop.model->window(terminalWindow)->isMinimised);
    auto state = bed.catalog->debugState();
    EXPECT_TRUE(state.movedWindows.empty());
    EXPECT_EQ(state.parkedSpawnedWindowIDsByBundle[terminal], (std::vector<uint32_t>{terminalWindow}));

    // Reused from the parked list, it is spawned again; given back again, it
    // is parked once.
    bed.catalog->rememberMovedWindow(terminalWindow, terminalPid, terminal, {420, 240, 900, 560}, false);
    state = bed.catalog->debugState();
    EXPECT_EQ(state.movedWindows.at(0).isSpawned, true);
    EXPECT_TRUE(state.parkedSpawnedWindowIDsByBundle[terminal].empty());
    bed.catalog->restoreMovedWindows({.includingSpawned = true});
    EXPECT_EQ(bed.catalog->debugState().parkedSpawnedWindowIDsByBundle[terminal],
              (std::vector<uint32_t>{terminalWindow}));
    bed.runtime.runUntilIdle();
    EXPECT_FALSE(bed.fileText(bed.stagedFile()));
}

TEST(AppCatalogRestoreTest, ExcludedWindowsAndBundlesStay) {
    CatalogTestBed bed;
    stageTerminal(bed, false);
    bed.catalog->restoreMovedWindows({.excludingBundleID = terminal});
    bed.catalog->restoreMovedWindows({.excludingWindowIDs = {terminalWindow}});
    EXPECT_EQ(bed.catalog->debugState().movedWindows.size(), 1u);
    bed.catalog->restoreMovedWindows({.excludingBundleID = ""});
    EXPECT_TRUE(bed.catalog->debugState().movedWindows.empty());
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{420, 240, 900, 560}));
    EXPECT_FALSE(bed.desktop.model->window(terminalWindow)->isMinimised);
}

TEST(AppCatalogRestoreTest, WithoutTrustNothingIsForgotten) {
    CatalogTestBed bed;
    stageTerminal(bed, false);
    bed.desktop.model->setAccessibilityTrusted(false);
    bed.catalog->restoreMovedWindows({.includingSpawned = true});
    EXPECT_EQ(bed.catalog->debugState().movedWindows.size(), 1u);
    bed.desktop.model->setAccessibilityTrusted(true);
    bed.catalog->restoreMovedWindows({.includingSpawned = true});
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{420, 240, 900, 560}));
}

TEST(AppCatalogRestoreTest, AWindowTheUserMovedSinceStaysWhereTheUserPutIt) {
    struct Case {
        const char* name;
        Rect now;  // where the window is at the restore
        bool restored;
    };
    const Rect placed{1920, 30, 1600, 1000};
    const std::vector<Case> cases{
        {"where the host left it", placed, true},
        {"a size rounded by the window manager", {1920, 30, 1597, 998}, true},
        {"moved by the user", {1990, 130, 1600, 1000}, false},
        {"resized by the user", {1920, 30, 1200, 1000}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogTestBed bed;
        stageTerminal(bed, false);
        bed.catalog->notePlacedWindow(terminalWindow, placed);
        bed.desktop.model->moveWindow(terminalWindow, c.now);
        bed.catalog->restoreMovedWindows({.includingSpawned = true});
        EXPECT_EQ(bed.bounds(terminalWindow), (c.restored ? Rect{420, 240, 900, 560} : c.now));
        EXPECT_TRUE(bed.catalog->debugState().movedWindows.empty());
    }
}

TEST(AppCatalogRestoreTest, AWindowResizedElsewhereIsRecordedOnceWithItsOwnersBundle) {
    CatalogTestBed bed;
    bed.catalog->rememberWindowBeforeChange(terminalWindow, terminalPid, {420, 240, 900, 560});
    bed.catalog->rememberWindowBeforeChange(terminalWindow, terminalPid, {0, 0, 10, 10});
    bed.catalog->notePlacedWindow(terminalWindow, {100, 100, 1000, 700});
    bed.catalog->rememberWindowBeforeChange(999, 4242, {0, 0, 10, 10});  // no app owns it
    const auto moved = bed.catalog->debugState().movedWindows;
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].bundleID, terminal);
    EXPECT_EQ(moved[0].x, 420);
    EXPECT_EQ(moved[0].isSpawned, false);
    EXPECT_EQ(moved[0].placed, (StagedFrame{.x = 100, .y = 100, .width = 1000, .height = 700}));
    bed.desktop.model->moveWindow(terminalWindow, {100, 100, 1000, 700});
    bed.catalog->restoreMovedWindows({.includingSpawned = true});
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{420, 240, 900, 560}));
}

TEST(AppCatalogRestoreTest, AnotherWindowOrAnotherAppNeverTakesARecordedFrame) {
    struct Case {
        const char* name;
        uint32_t recordedWindow;
        std::string recordedBundle;
    };
    const std::vector<Case> cases{
        // The recorded window is gone; Terminal's sole window is a user's own.
        {"sole window of another number", 999, terminal},
        // The number is Terminal's now, but the record was of another app.
        {"owner of another bundle", terminalWindow, "com.example.closed"},
        {"no bundle recorded", terminalWindow, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogTestBed bed;
        bed.catalog->rememberMovedWindow(c.recordedWindow, terminalPid, c.recordedBundle, {8, 32, 320, 240}, true);
        bed.catalog->restoreMovedWindows({.includingSpawned = true});
        EXPECT_EQ(bed.bounds(terminalWindow), (Rect{420, 240, 900, 560}));
        EXPECT_FALSE(bed.desktop.model->window(terminalWindow)->isMinimised);
    }
}

TEST(AppCatalogRestoreTest, TheRescueClampsWindowsThatShowTooLittle) {
    auto scene = catalogScene();
    scene.windows.push_back(sceneWindow(21, safariPid, {9000, 100, 900, 600}));        // far right
    scene.windows.push_back(sceneWindow(22, safariPid, {-821, 100, 900, 300}));        // shows 79 x 300
    scene.windows.push_back(sceneWindow(23, safariPid, {-800, 800, 900, 400}));        // shows 100 x 100
    scene.windows.push_back(sceneWindow(24, safariPid, {1920 + 100, 100, 900, 600}));  // on the stage
    CatalogTestBed bed(scene);
    bed.catalog->rescueOffscreenWindows(testing::virtualDisplayID);
    EXPECT_EQ(bed.bounds(21), (Rect{532, 100, 900, 600}));
    EXPECT_EQ(bed.bounds(22), (Rect{8, 100, 900, 300}));
    EXPECT_EQ(bed.bounds(23), (Rect{-800, 800, 900, 400}));
    EXPECT_EQ(bed.bounds(24), (Rect{532, 100, 900, 600}));  // its display does not count
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{420, 240, 900, 560}));
}

TEST(AppCatalogRestoreTest, TheRescueLeavesMinimisedFullScreenAndAccessoryWindows) {
    auto scene = catalogScene();
    scene.apps.push_back(
        {.pid = 400, .bundleID = "com.example.agent", .activationPolicy = ActivationPolicy::accessory});
    scene.windows.push_back(sceneWindow(31, 400, {9000, 100, 900, 600}));
    auto minimised = sceneWindow(32, safariPid, {9000, 100, 900, 600});
    minimised.isMinimised = true;
    scene.windows.push_back(minimised);
    auto fullScreen = sceneWindow(33, safariPid, {9000, 100, 900, 600});
    fullScreen.isFullScreen = true;
    scene.windows.push_back(fullScreen);
    CatalogTestBed bed(scene);
    bed.catalog->rescueOffscreenWindows(std::nullopt);
    for (uint32_t window : {31u, 32u, 33u}) EXPECT_EQ(bed.bounds(window).x, 9000) << window;
}

TEST(AppCatalogRestoreTest, ARestartedHostPutsTheStagedWindowBackAtStartUp) {
    CatalogTestBed bed;
    ASSERT_TRUE(bed.move(
        {.windowID = terminalWindow, .pid = terminalPid, .bundleID = terminal, .targetBounds = {1920, 0, 1600, 1030}}));
    bed.runtime.runUntilIdle();
    bed.catalog.reset();
    ASSERT_TRUE(bed.fileText(bed.stagedFile()));

    bed.catalog = bed.makeCatalog();
    ASSERT_EQ(bed.catalog->debugState().movedWindows.size(), 1u);
    bed.catalog->rescueOffscreenWindows(std::nullopt);
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{420, 240, 900, 560}));
    EXPECT_TRUE(bed.desktop.model->window(terminalWindow)->isMinimised);
    bed.runtime.runUntilIdle();
    EXPECT_FALSE(bed.fileText(bed.stagedFile()));
}

TEST(AppCatalogRestoreTest, TheMirrorSnapshotIsTakenOnceAndPutBack) {
    CatalogTestBed bed;
    bed.catalog->capturePhysicalMirrorWindowSnapshotIfNeeded();
    bed.desktop.model->moveWindow(terminalWindow, {100, 100, 700, 400});
    bed.catalog->capturePhysicalMirrorWindowSnapshotIfNeeded();
    const auto snapshot = bed.catalog->debugState().physicalMirrorWindowSnapshot;
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(
        snapshot[0],
        (PhysicalMirrorWindowEntry{
            .windowID = terminalWindow, .pid = terminalPid, .bundleID = terminal, .frame = {420, 240, 900, 560}}));
    bed.catalog->restorePhysicalMirrorWindowSnapshot();
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{420, 240, 900, 560}));
    EXPECT_TRUE(bed.catalog->debugState().physicalMirrorWindowSnapshot.empty());
}

TEST(AppCatalogRestoreTest, TheWorkspaceSnapshotRecordsWindowsOnTheDisplayAndMovedOnes) {
    auto scene = catalogScene();
    scene.windows.push_back(sceneWindow(21, safariPid, {2000, 100, 900, 600}));
    scene.windows.push_back(sceneWindow(22, 1, {2000, 100, 900, 600}));  // the host's own
    CatalogTestBed bed(scene);
    bed.catalog->captureVirtualWorkspaceSnapshot({1920, 0, 299, 1000});
    EXPECT_TRUE(bed.catalog->debugState().suspendedVirtualWorkspace.empty());

    bed.catalog->rememberMovedWindow(terminalWindow, terminalPid, terminal, {420, 240, 900, 560}, true);
    bed.catalog->captureVirtualWorkspaceSnapshot({1920, 0, 1600, 1030});
    const auto state = bed.catalog->debugState();
    EXPECT_EQ(state.suspendedVirtualWorkspace,
              (std::vector<SuspendedVirtualWindow>{{21, safariPid, "com.apple.Safari", false},
                                                   {terminalWindow, terminalPid, terminal, true}}));
    EXPECT_EQ(state.suspendedVirtualWorkspaceAt, static_cast<double>(bed.runtime.clock().wallMs()) / 1000.0);
    bed.runtime.runUntilIdle();
    ASSERT_TRUE(bed.fileText(bed.workspaceFile()));

    bed.catalog->clearSuspendedVirtualWorkspace();
    bed.runtime.runUntilIdle();
    EXPECT_FALSE(bed.fileText(bed.workspaceFile()));
    EXPECT_EQ(bed.catalog->debugState().suspendedVirtualWorkspaceAt, AppCatalog::distantPastSeconds);
}

TEST(AppCatalogRestoreTest, ASavedWorkspaceIsKeptForADayExactly) {
    struct Case {
        const char* name;
        double ageSeconds;
        bool kept;
    };
    const std::vector<Case> cases{
        {"a day old", 86400, true}, {"a second older", 86401, false}, {"from the future", -3600, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogTestBed bed;
        const double now = static_cast<double>(bed.runtime.clock().wallMs()) / 1000.0;
        bed.writeFile(
            bed.workspaceFile(),
            fmt::format(R"({{"savedAt":{},"windows":[{{"windowID":5,"pid":9,"bundleID":"a.b","wasSpawned":true}}]}})",
                        now - c.ageSeconds));
        auto second = bed.makeCatalog();
        EXPECT_EQ(second->debugState().suspendedVirtualWorkspace.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(bed.fileText(bed.workspaceFile()).has_value(), c.kept);
    }
}

TEST(AppCatalogRestoreTest, ADamagedFileIsLoggedOnceAndTheOtherStillLoads) {
    CatalogTestBed bed;
    bed.catalog->rememberMovedWindow(terminalWindow, terminalPid, terminal, {420, 240, 900, 560}, false);
    bed.runtime.runUntilIdle();
    bed.writeFile(bed.workspaceFile(), R"({"savedAt":1,"windows":[{"windowID":5,"pid":9,"bundleID":"a.b"}]})");
    ScopedLogCapture capture;
    auto second = bed.makeCatalog();
    const auto lines = capture.sink().messages("AppCatalog");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("last-workspace.json"), std::string::npos);
    EXPECT_NE(lines[0].find("wasSpawned"), std::string::npos);
    EXPECT_EQ(second->debugState().movedWindows.size(), 1u);
    EXPECT_FALSE(bed.fileText(bed.workspaceFile()));  // a damaged workspace is deleted

    capture.sink().clear();
    bed.writeFile(bed.stagedFile(),
                  R"([{"windowID":5,"pid":4294967296,"bundleID":"a","x":0,"y":0,"width":1,"height":1}])");
    auto third = bed.makeCatalog();
    EXPECT_EQ(capture.sink().messages("AppCatalog").size(), 1u);
    EXPECT_TRUE(third->debugState().movedWindows.empty());
    EXPECT_TRUE(bed.fileText(bed.stagedFile()));  // left for the next write to replace
}

TEST(AppCatalogRestoreTest, WithoutADataFolderNothingIsWritten) {
    CatalogTestBed bed;
    auto memoryOnly = AppCatalog::create({.runtime = bed.runtime,
                                          .userDefaults = bed.defaults,
                                          .dataFolder = std::nullopt,
                                          .windowCatalog = bed.windowCatalog,
                                          .windowServer = bed.desktop.windowServer,
                                          .workspace = bed.desktop.workspace,
                                          .accessibility = bed.desktop.accessibility,
                                          .launcher = bed.desktop.launcher});
    memoryOnly->rememberMovedWindow(terminalWindow, terminalPid, terminal, {420, 240, 900, 560}, false);
    bed.runtime.runUntilIdle();
    EXPECT_FALSE(memoryOnly->stagedWindowsFileURL());
    EXPECT_FALSE(std::filesystem::exists(bed.dataFolder()));
}

}  // namespace
}  // namespace orvane
