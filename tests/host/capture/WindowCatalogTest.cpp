#include "host/capture/WindowCatalog.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/CaptureTestBed.h"

namespace orvane {
namespace window_catalog_test {
namespace {

using namespace std::chrono_literals;
using test::CaptureTestBed;
using test::Latch;
using test::sceneDisplay;

constexpr int32_t hostPid = 100;

DesktopScene catalogScene() {
    DesktopScene scene{.hostPid = hostPid};
    scene.displays = {sceneDisplay(1, {0, 0, 1440, 900}, 2880, 1800, 60, true)};
    scene.apps = {
        {.pid = hostPid, .bundleID = "com.example.host", .name = "Host"},
        {.pid = 201, .bundleID = "com.apple.Terminal", .name = "Terminal"},
        {.pid = 202, .bundleID = "com.apple.Safari", .name = "Safari"},
        {.pid = 203, .bundleID = "com.apple.mail", .name = "Mail"},
        {.pid = 204, .bundleID = "com.apple.Notes", .name = " Notes\n"},
        {.pid = 205, .bundleID = "com.apple.dock", .name = "Dock"},
        {.pid = 206, .bundleID = "com.example.extra", .name = "Extra", .activationPolicy = ActivationPolicy::accessory},
        {.pid = 207, .bundleID = "com.example.blank", .name = "  "}};
    const auto window = [](uint32_t number, int32_t owner, Rect bounds, std::string title, bool onScreen = true) {
        return SceneWindow{
            .number = number, .ownerPid = owner, .bounds = bounds, .title = std::move(title), .isOnScreen = onScreen};
    };
    scene.windows = {window(2, 202, {10, 10, 800, 600}, "Start"),
                     window(1, 201, {20, 20, 600, 400}, "zsh", false),
                     window(3, 204, {30, 30, 500, 400}, "Groceries"),
                     window(4, 203, {40, 40, 700, 500}, "Inbox"),
                     window(5, hostPid, {50, 50, 480, 360}, "Host Dashboard"),
                     window(6, 205, {0, 830, 1440, 70}, "Dock"),
                     window(7, 204, {60, 60, 160, 120}, "Tiny"),
                     window(8, 204, {60, 60, 159.5, 200}, "Narrow"),
                     window(9, 204, {60, 60, 200, 119.5}, "Short"),
                     window(10, 203, {70, 70, 400, 300}, "", false),
                     window(11, 203, {80, 80, 400, 300}, "   "),
                     window(12, 206, {90, 90, 300, 200}, "Panel"),
                     window(13, 207, {100, 100, 300, 200}, "Thing"),
                     window(14, 202, {0, 0, 1440, 900}, ""),
                     window(15, 202, {0, 0, 1400, 799}, ""),
                     {.number = 16, .ownerPid = 201, .layer = -1000, .bounds = {0, 0, 1440, 900}, .title = "Desk"}};
    return scene;
}

std::vector<uint32_t> ids(const std::vector<WindowInfo>& windows) {
    std::vector<uint32_t> result;
    for (const auto& window : windows) result.push_back(window.windowID);
    return result;
}

class WindowCatalogTest : public ::testing::Test {
  protected:
    WindowCatalogInterface::WindowsResult fetch() {
        Latch<WindowCatalogInterface::WindowsResult> latch;
        catalog->fetchWindows(latch.sink());
        bed.runtime.runUntilIdle();
        EXPECT_TRUE(latch.value.has_value());
        return std::move(*latch.value);
    }

    CaptureTestBed bed{catalogScene()};
    std::shared_ptr<WindowCatalog> catalog = WindowCatalog::create(
        {bed.runtime, bed.capture, bed.desktop.windowServer, bed.desktop.workspace, bed.desktop.accessibility});
};

TEST_F(WindowCatalogTest, FetchWindowsListsAppWindowsRankedThenOnScreenThenByName) {
    auto windows = fetch();
    ASSERT_TRUE(windows.has_value());
    // Terminal (rank 1, off screen) before Safari (rank 6); Safari's by title; then
    // the unranked on-screen apps by name: Extra, Mail, Notes.
    EXPECT_EQ(ids(*windows), (std::vector<uint32_t>{1, 14, 15, 2, 12, 4, 11, 3, 7}));
    const auto& notes = windows->back();
    EXPECT_EQ(notes.appName, "Notes");  // trimmed
    EXPECT_EQ(notes.title, "Tiny");
    EXPECT_EQ(notes.bundleID, "com.apple.Notes");
    EXPECT_EQ((Rect{notes.frameX, notes.frameY, notes.width, notes.height}), (Rect{60, 60, 160, 120}));
    EXPECT_EQ((*windows)[6].title, "Mail");  // a blank title takes the app name
    EXPECT_FALSE((*windows)[0].isOnScreen);
}

TEST_F(WindowCatalogTest, FetchWindowsPassesTheServicesErrorOnAndAsksAgainNextTime) {
    bed.model().setScreenRecordingAllowed(false);
    auto windows = fetch();
    ASSERT_FALSE(windows.has_value());
    EXPECT_EQ(windows.error().code, CaptureStreamError::userDeclined);
    bed.model().setScreenRecordingAllowed(true);
    EXPECT_TRUE(fetch().has_value());
    EXPECT_EQ(bed.capture->contentQueryCount(), 2);
}

TEST_F(WindowCatalogTest, FastListKeepsServerOrderOfRegularAppsAndDropsThePhantomSurface) {
    const auto windows = catalog->fetchOnscreenWindowsFast();
    EXPECT_EQ(ids(windows), (std::vector<uint32_t>{2, 3, 4, 7, 11, 13, 15}));
    EXPECT_EQ(windows[5].appName, "com.example.blank");  // a name that trims to nothing: the bundle ID
    EXPECT_EQ(windows[5].title, "Thing");
    EXPECT_EQ(windows[6].title, "Safari");
    for (const auto& window : windows) EXPECT_TRUE(window.isOnScreen);
}

TEST_F(WindowCatalogTest, FastListTitlesNeedScreenRecording) {
    bed.model().setScreenRecordingAllowed(false);
    const auto windows = catalog->fetchOnscreenWindowsFast();
    // Without names every untitled full-display window looks like the phantom surface.
    EXPECT_EQ(ids(windows), (std::vector<uint32_t>{2, 3, 4, 7, 11, 13, 15}));
    EXPECT_EQ(windows[0].title, "Safari");
}

TEST_F(WindowCatalogTest, OneWindowQueriesGiveNoneOnceTheWindowIsGone) {
    EXPECT_EQ(catalog->windowBounds(11), (Rect{80, 80, 400, 300}));
    EXPECT_EQ(catalog->windowOwnerInfo(11), (WindowOwnerInfo{203, "   ", {80, 80, 400, 300}}));
    EXPECT_EQ(catalog->windowOwnerInfo(1)->pid, 201);  // off screen still answers
    bed.model().closeWindow(11);
    EXPECT_FALSE(catalog->windowBounds(11).has_value());
    EXPECT_FALSE(catalog->windowOwnerInfo(11).has_value());
}

TEST(WindowCatalogRankingTest, PreferredFragmentsRankCaseInsensitivelyFirstMatchFirst) {
    struct Case {
        std::string name;
        int rank;
    };
    for (const auto& c : {Case{"Xcode", 3}, Case{"Visual Studio Code", 5}, Case{"iterm2", 2}, Case{"微信", 10},
                          Case{"WeChat Work", 9}, Case{"Notes", 11}, Case{"", 11}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowCatalog::appNameRank(c.name), c.rank);
    }
}

}  // namespace
}  // namespace window_catalog_test
}  // namespace orvane
