#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "support/CatalogTestBed.h"
#include "tests/platform/media/support/OutsideTools.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::catalogScene;
using testing::CatalogTestBed;
using Candidate = AppRanking::CandidateApp;

std::vector<MacAppInfo> fetch(CatalogTestBed& bed, std::vector<WindowInfo> windows) {
    std::optional<std::vector<MacAppInfo>> apps;
    bed.catalog->fetchApps(std::move(windows), [&](std::vector<MacAppInfo> listed) { apps = std::move(listed); });
    for (int step = 0; step < 1000 && !apps; ++step) bed.advance(1ms);
    return apps.value_or(std::vector<MacAppInfo>{});
}

std::vector<std::string> ids(const std::vector<MacAppInfo>& apps) {
    std::vector<std::string> listed;
    for (const auto& app : apps) listed.push_back(app.bundleID);
    return listed;
}

WindowInfo windowOf(uint32_t id, std::string bundleID, bool onScreen = true) {
    return {.windowID = id, .bundleID = std::move(bundleID), .isOnScreen = onScreen};
}

TEST(AppCatalogInventoryTest, TheRankIsTheFirstRowThatMatches) {
    struct Case {
        const char* bundleID;
        const char* name;
        int rank;
    };
    const std::vector<Case> cases{
        {"COM.APPLE.SAFARI", "Browser", 4},
        {"com.tencent.xinwechat.x", "Chat", 1},
        {"com.example.unpacker", "The Archiver", 13},
        {"com.microsoft.vscodex", "Visual Studio Code", 11},
        {"com.example.terminalish", "Chrome Helper", 3},
        {"com.example.plain", "Plain", 23},
        {"com.example.other", "", 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleID);
        EXPECT_EQ(AppRanking::preferredAppRank(c.bundleID, c.name), c.rank);
    }
}

TEST(AppCatalogInventoryTest, TheOrderIsGroupRankWindowsNameAndBundleID) {
    const Candidate withWindows{.bundleID = "b.two", .name = "Zeta", .isRunning = true, .windowCount = 1};
    const Candidate moreWindows{.bundleID = "b.one", .name = "Zeta", .isRunning = true, .windowCount = 3};
    const Candidate safari{.bundleID = "com.apple.Safari", .name = "Safari", .isRunning = true};
    const Candidate idle{.bundleID = "b.idle", .name = "alpha", .isRunning = true};
    const Candidate sameNameUpper{.bundleID = "b.x", .name = "ÉDITEUR", .isRunning = false};
    const Candidate sameNameLower{.bundleID = "b.y", .name = "éditeur", .isRunning = false};
    std::vector<Candidate> candidates{sameNameLower, idle, sameNameUpper, withWindows, safari, moreWindows};
    std::ranges::sort(candidates, AppRanking::sortsBefore);
    std::vector<std::string> order;
    for (const auto& candidate : candidates) order.push_back(candidate.bundleID);
    EXPECT_EQ(order, (std::vector<std::string>{"b.one", "b.two", "com.apple.Safari", "b.idle", "b.x", "b.y"}));
    EXPECT_FALSE(AppRanking::sortsBefore(sameNameUpper, sameNameUpper));
}

TEST(AppCatalogInventoryTest, RunningAppsWithWindowsAreAllListedOthersUpToSixty) {
    struct Case {
        const char* name;
        int withWindows;
        int without;
        size_t listed;
    };
    const std::vector<Case> cases{{"75 with windows", 75, 10, 75}, {"70 without", 0, 70, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = catalogScene();
        scene.apps.resize(1);  // the host alone
        scene.windows.clear();
        std::vector<WindowInfo> windows;
        for (int i = 0; i < c.withWindows + c.without; ++i) {
            const std::string bundleID = "com.example.app" + std::to_string(100 + i);
            scene.apps.push_back({.pid = 1000 + i, .bundleID = bundleID, .name = "App " + std::to_string(100 + i)});
            if (i < c.withWindows) windows.push_back(windowOf(static_cast<uint32_t>(5000 + i), bundleID));
        }
        CatalogTestBed bed(scene);
        const auto apps = fetch(bed, windows);
        ASSERT_EQ(apps.size(), c.listed);
        const auto withWindows = std::ranges::count_if(apps, [](const MacAppInfo& app) { return app.windowCount > 0; });
        EXPECT_EQ(withWindows, c.withWindows);
        EXPECT_TRUE(
            std::ranges::none_of(apps, [](const MacAppInfo& app) { return app.bundleID == "com.vardel.orvane.mac"; }));
    }
}

TEST(AppCatalogInventoryTest, RunningAndInstalledAppsMergeByBundleID) {
    testing::TemporaryFolder folder;
    auto entry = [&](const std::string& id, const std::string& extra) {
        const auto path = folder.path() / "applications" / (id + ".desktop");
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << id << "\n" << extra;
    };
    entry("org.example.Editor", "");
    entry("org.example.Agent", "NoDisplay=true\n");
    entry("org.example.Daemon", "Hidden=true\n");
    entry("org.example.Texty", "NoDisplay=yes\n");  // not a Boolean: listed
    entry("com.apple.Terminal", "");                // running already
    auto scene = catalogScene();
    CatalogTestBed bed(scene);
    bed.appBundles =
        std::make_shared<AppBundles>(AppBundles::Options{.applicationFolders = {folder.path() / "applications"}});
    bed.catalog = bed.makeCatalog();
    // Terminal has windows 11 (off screen) and 12; the editor owns a window
    // without running as a regular app.
    const auto apps = fetch(bed, {windowOf(11, "com.apple.Terminal", false), windowOf(12, "com.apple.Terminal"),
                                  windowOf(13, "org.example.Editor")});
    EXPECT_EQ(ids(apps), (std::vector<std::string>{"com.apple.Terminal", "org.example.Editor", "com.apple.Safari",
                                                   "com.google.Chrome", "org.example.Texty"}));
    EXPECT_EQ(apps[0].windowCount, 2);
    EXPECT_EQ(apps[0].primaryWindowID, 12u);
    EXPECT_TRUE(apps[1].isRunning);
    EXPECT_FALSE(apps[4].isRunning);
    EXPECT_FALSE(apps[2].primaryWindowID.has_value());
}

TEST(AppCatalogInventoryTest, IconsAre160PixelPngsCachedPerBundle) {
    CatalogTestBed bed;
    const auto apps = fetch(bed, {});
    ASSERT_FALSE(apps.empty());
    ASSERT_TRUE(apps[0].iconPNG.has_value());
    const Bytes icon = *apps[0].iconPNG;
    std::optional<std::optional<Bytes>> served;
    bed.catalog->cachedIconPNG(apps[0].bundleID, std::nullopt, [&](std::optional<Bytes> png) { served = png; });
    for (int step = 0; step < 100 && !served; ++step) bed.advance(1ms);
    ASSERT_TRUE(served);
    EXPECT_EQ(*served, icon);
    std::optional<std::optional<Bytes>> none;
    bed.catalog->cachedIconPNG("", std::nullopt, [&](std::optional<Bytes> png) { none = png; });
    for (int step = 0; step < 100 && !none; ++step) bed.advance(1ms);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    const auto file = bed.folder.path() / "icon.png";
    testing::writeFile(file, icon);
    if (::access("/usr/bin/pngfix", X_OK) == 0) {
        EXPECT_EQ(std::system(("/usr/bin/pngfix -q '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
    }
    if (!testing::hasPillow()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not available to read the icon";
    EXPECT_EQ(
        testing::commandOutput("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                               "im.load(); print(im.format, im.size[0], im.size[1], im.mode)\" '" +
                               file.string() + "'"),
        "PNG 160 160 RGBA");
}

}  // namespace
}  // namespace orvane
