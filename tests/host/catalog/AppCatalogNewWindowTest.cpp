#include <gtest/gtest.h>

#include "support/CatalogTestBed.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::catalogScene;
using testing::CatalogTestBed;
using testing::chromePid;
using testing::terminalPid;

SceneElement entry(std::string title, bool enabled = true) {
    return {.role = "AXMenuItem", .attributes = {{"AXTitle", title}, {"AXEnabled", enabled}}, .actions = {"AXPress"}};
}

SceneElement menu(std::string title, std::vector<SceneElement> entries) {
    return {.role = "AXMenuBarItem",
            .attributes = {{"AXTitle", std::move(title)}},
            .children = {SceneElement{.role = "AXMenu", .children = std::move(entries)}}};
}

SceneElement menuBar(std::vector<SceneElement> menus) { return {.role = "AXMenuBar", .children = std::move(menus)}; }

std::optional<std::string> foundTitle(CatalogTestBed& bed, int32_t pid) {
    auto item = bed.catalog->findNewWindowMenuItem(bed.desktop.accessibility->applicationElement(pid));
    if (!item) return std::nullopt;
    return bed.catalog->windowAccess().axTitle(*item);
}

TEST(AppCatalogNewWindowTest, TheFileMenuIsSearchedFirstAndOnlySevenMenusAreSearched) {
    auto scene = catalogScene();
    // "File" is the fifth menu; the third holds a match too.
    scene.apps[3].menuBar = menuBar({menu("Chrome", {}), menu("Edit", {}), menu("View", {entry("New Window...")}),
                                     menu("History", {}), menu("File", {entry("New Tab"), entry("New Window…")})});
    // Only an eighth menu offers one.
    scene.apps[2].menuBar = menuBar({menu("Safari", {}), menu("1", {}), menu("2", {}), menu("3", {}), menu("4", {}),
                                     menu("5", {}), menu("6", {}), menu("Window", {entry("New Window")})});
    CatalogTestBed bed(scene);
    EXPECT_EQ(foundTitle(bed, chromePid), "New Window…");
    EXPECT_EQ(foundTitle(bed, testing::safariPid), std::nullopt);
}

TEST(AppCatalogNewWindowTest, DisabledEntriesAreSkipped) {
    auto scene = catalogScene();
    scene.apps[3].menuBar = menuBar({menu("File", {entry("New Window", false)}), menu("窗口", {entry("新建窗口")})});
    CatalogTestBed bed(scene);
    EXPECT_EQ(foundTitle(bed, chromePid), "新建窗口");
}

TEST(AppCatalogNewWindowTest, APressedCommandOpensAWindowAndASubmenuTakesItsFirstTitledEntry) {
    auto scene = catalogScene();
    auto command = entry("New Window");
    command.children = {SceneElement{.role = "AXMenu", .children = {entry("", true), entry("Default Profile")}}};
    command.children[0].children[1].pressOpensWindowAfter = 100ms;
    scene.apps[3].menuBar = menuBar({menu("File", {command})});
    CatalogTestBed bed(scene);
    std::optional<bool> requested;
    bed.catalog->requestNewWindow(chromePid, "com.google.Chrome", [&](bool result) { requested = result; });
    bed.advance(200ms);
    EXPECT_EQ(requested, true);
    EXPECT_EQ(bed.desktop.model->windowNumbers(chromePid).size(), 1u);
}

TEST(AppCatalogNewWindowTest, WithoutAMenuCommandOnlyTheThreeKnownAppsHaveARequest) {
    struct Case {
        const char* name;
        int32_t pid;
        std::string bundleID;
        bool requested;
        std::vector<FixedRequest> requests;
    };
    const std::vector<Case> cases{
        {"terminal", terminalPid, "com.apple.Terminal", true, {FixedRequest::newTerminalWindow}},
        {"browser", testing::safariPid, "COM.APPLE.SAFARI", true, {FixedRequest::newBrowserDocument}},
        {"another browser", chromePid, "com.google.Chrome", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogTestBed bed;
        std::optional<bool> requested;
        bed.catalog->requestNewWindow(c.pid, c.bundleID, [&](bool result) { requested = result; });
        bed.advance(10ms);
        EXPECT_EQ(requested, c.requested);
        EXPECT_EQ(bed.desktop.launcher->requests(), c.requests);
    }
}

TEST(AppCatalogNewWindowTest, LaunchesAnswerWithThePidAndGiveUpPastTheirDeadline) {
    auto scene = catalogScene();
    scene.installedApps = {
        {.bundleID = "com.example.notes", .name = "Notes", .bundlePath = "/apps/Notes.app"},
        {.bundleID = "com.example.slow", .name = "Slow", .bundlePath = "/apps/Slow.app", .launchTime = std::nullopt}};
    CatalogTestBed bed(scene);
    EXPECT_EQ(bed.catalog->applicationURL("com.example.missing"), std::nullopt);
    const auto url = bed.catalog->applicationURL("com.example.notes");
    ASSERT_TRUE(url);
    std::optional<std::optional<int32_t>> opened;
    bed.catalog->runJob([&](JobContext& context) { opened = bed.catalog->openApplication(context, *url); });
    for (int step = 0; step < 200 && !opened; ++step) bed.advance(100ms);
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ(bed.catalog->runningAppPID("com.example.notes"), **opened);

    opened.reset();
    bed.catalog->runJob([&](JobContext& context) { opened = bed.catalog->openApplication(context, "/apps/Slow.app"); });
    for (int step = 0; step < 200 && !opened; ++step) bed.advance(100ms);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, std::nullopt);
}

TEST(AppCatalogNewWindowTest, TheSettleGuardPutsAWindowBackUntilTheUserMovesTheMouse) {
    for (bool userActs : {false, true}) {
        SCOPED_TRACE(userActs ? "the user moved the mouse" : "left alone");
        CatalogTestBed bed;
        const Rect placed{2220, 180, 900, 560};
        bed.desktop.model->moveWindow(testing::terminalWindow, placed);
        bed.catalog->rememberMovedWindow(testing::terminalWindow, terminalPid, "com.apple.Terminal",
                                         {420, 240, 900, 560}, true);
        bed.catalog->runSettleGuard({.windowID = testing::terminalWindow,
                                     .pid = terminalPid,
                                     .placedAt = bed.runtime.clock().monotonicNow(),
                                     .targetBounds = testing::stageDisplay,
                                     .frame = placed});
        bed.advance(100ms);
        if (userActs) bed.catalog->notePhysicalHostActivity();
        bed.advance(400ms);  // 0.5 s: the app throws the window back
        bed.desktop.model->moveWindow(testing::terminalWindow, {420, 240, 900, 560});
        bed.advance(400ms);  // the check at 0.90 s
        EXPECT_EQ(bed.bounds(testing::terminalWindow), userActs ? Rect(420, 240, 900, 560) : placed);
        bed.desktop.model->moveWindow(testing::terminalWindow, {420, 240, 900, 560});
        bed.advance(3s);
        EXPECT_EQ(bed.bounds(testing::terminalWindow), userActs ? Rect(420, 240, 900, 560) : placed);
    }
}

}  // namespace
}  // namespace orvane
