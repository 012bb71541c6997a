#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/rail/WindowRailEngine.h"
#include "support/RailTestBed.h"
#include "support/RecordingAccessibility.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::railHostPid;
using test::railScene;
using test::RailTestBed;
using test::railWindow;

// A window the list never shows (no number), so only accessibility knows it.
SceneWindow unlisted(SceneWindow window) {
    window.withheldKeys = {"number"};
    return window;
}

TEST(WindowRailEngineEnumerationTest, WindowsTheListLacksAreNamedByProcessAndKey) {
    const struct {
        std::string what;
        std::vector<SceneWindow> windows;
        std::vector<std::string> ids;
    } cases[] = {
        {"one hidden window is the app's main",
         {unlisted(railWindow(41, 412, {100, 100, 800, 600}, "Inbox"))},
         {"pid:412:main"}},
        {"titled, then untitled by size and index",
         {unlisted(railWindow(41, 412, {100, 100, 900, 700}, "Inbox")),
          unlisted(railWindow(42, 412, {120, 120, 800, 600})), unlisted(railWindow(43, 412, {140, 140, 640, 480.7}))},
         {"pid:412:ax:640x480:2", "pid:412:ax:800x600:1", "pid:412:ax:Inbox"}},
        {"one title twice counts up",
         {unlisted(railWindow(41, 412, {100, 100, 800, 600}, "Untitled")),
          unlisted(railWindow(42, 412, {120, 120, 800, 600}, "Untitled"))},
         {"pid:412:ax:Untitled:0", "pid:412:ax:Untitled:1"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        auto scene = railScene();
        scene.apps.push_back({.pid = 412, .bundleID = "com.apple.mail", .name = "Mail", .isHidden = true});
        scene.windows = each.windows;
        RailTestBed bed(scene);
        const auto found = bed.engine->enumerateRealRailWindowsWithCGIDs();
        std::vector<std::string> ids;
        for (const auto& item : found.items) {
            ids.push_back(item.id);
            EXPECT_EQ(item.windowNumber, 0);
            EXPECT_FALSE(item.isOnScreen);
            EXPECT_EQ(item.bundleID, "com.apple.mail");
        }
        EXPECT_EQ(ids, each.ids);
        EXPECT_TRUE(found.liveCGWindowIDs.empty());
    }
}

TEST(WindowRailEngineEnumerationTest, ListedWindowsAreMatchedAndCompanionAppsOnlyStayAlive) {
    auto scene = railScene();
    scene.apps.push_back({.pid = 300, .bundleID = "com.apple.Notes", .name = "Notes"});
    scene.apps.push_back({.pid = 500, .bundleID = "com.quenlyworks.korvell.mac", .name = "Korvell"});
    scene.apps.push_back({.pid = 600, .bundleID = "com.apple.dock", .name = "\xE7\xA8\x8B\xE5\xBA\x8F\xE5\x9D\x9E"});
    scene.windows = {railWindow(51, 500, {0, 0, 900, 700}, "Pad"), railWindow(61, 600, {0, 830, 1440, 70}, "Dock"),
                     railWindow(31, 300, {100, 100, 800, 600}, "Groceries \xE2\x80\x94 Notes"),
                     railWindow(71, railHostPid, {50, 50, 800, 600}, "Dashboard"),
                     railWindow(32, 300, {10, 10, 120, 90}, "Thumb")};
    RailTestBed bed(scene);
    const auto found = bed.engine->enumerateRealRailWindowsWithCGIDs();
    // The thumbnail is no eligible accessibility window, and an app that
    // showed one keeps its other list windows out unless they are known.
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0], (OVRailWindowItem{.id = "wid:31",
                                                .windowNumber = 31,
                                                .pid = 300,
                                                .appName = "Notes",
                                                .bundleID = "com.apple.Notes",
                                                .title = "Groceries",
                                                .frame = {100, 100, 800, 600},
                                                .isOnScreen = true}));
    EXPECT_EQ(found.liveCGWindowIDs, (WindowNumberSet{51, 31, 32}));
}

TEST(WindowRailEngineEnumerationTest, AWindowOnAnotherSpaceKeepsItsIdTitleAndFrame) {
    auto scene = railScene();
    scene.apps.push_back({.pid = 300, .bundleID = "com.apple.Notes", .name = "Notes"});
    scene.windows = {railWindow(31, 300, {100, 100, 800, 600}, "Draft \xE2\x80\x94 Notes"),
                     railWindow(32, 300, {300, 200, 700, 500}, "List")};
    RailTestBed bed(scene);
    ASSERT_EQ(bed.ids(), (std::vector<std::string>{"wid:31", "wid:32"}));

    bed.desktop.model->setActiveSpace(2);
    bed.desktop.model->setWindowTitle(31, "Renamed");
    bed.desktop.model->moveWindow(31, {2000, 2000, 500, 400});
    const auto items = bed.engine->enumerateRealRailWindows();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "wid:31");
    EXPECT_EQ(items[0].title, "Draft");
    EXPECT_EQ(items[0].frame, (OVRailWindowItem::Frame{100, 100, 800, 600}));
    EXPECT_FALSE(items[0].isOnScreen);
    EXPECT_EQ(items[1].id, "wid:32");
    EXPECT_EQ(items[1].title, "List");
}

TEST(WindowRailEngineEnumerationTest, WithoutTrustOnlyTheFrontVisibleWindowOfAnotherSpaceComes) {
    auto scene = railScene();
    scene.accessibilityTrusted = false;
    scene.apps.push_back({.pid = 300, .bundleID = "com.apple.Preview", .name = "Preview"});
    auto front = railWindow(41, 300, {100, 100, 900, 700});
    auto back = railWindow(42, 300, {150, 150, 900, 700}, "Second");
    front.space = back.space = 2;
    scene.windows = {front, back};
    RailTestBed bed(scene);
    const auto items = bed.engine->enumerateRealRailWindows();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "wid:41");
    EXPECT_EQ(items[0].title, "Preview");
    EXPECT_EQ(bed.desktop.accessibility->stats().calls, 0u);
}

TEST(WindowRailEngineEnumerationTest, MinimisedWindowsGiveNoItemAndNoLiveNumber) {
    auto scene = railScene();
    scene.apps.push_back({.pid = 300, .bundleID = "com.apple.Notes", .name = "Notes"});
    scene.apps.push_back({.pid = 400, .bundleID = "com.apple.Preview", .name = "Preview"});
    for (uint32_t number : {31u, 32u, 33u}) {
        auto window = railWindow(number, 300, {100.0 * number, 50, 800, 600}, "Note " + std::to_string(number));
        window.isMinimised = true;
        scene.windows.push_back(window);
    }
    scene.windows[2].withheldKeys = {"number"};  // three minimised windows over two list entries
    scene.windows.push_back(railWindow(41, 400, {0, 0, 900, 700}, "Photo"));
    RailTestBed bed(scene);
    const auto found = bed.engine->enumerateRealRailWindowsWithCGIDs();
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0].id, "wid:41");
    EXPECT_EQ(found.liveCGWindowIDs, (WindowNumberSet{41}));
}

TEST(WindowRailEngineEnumerationTest, NoListAndNoHiddenAppGiveNothing) {
    auto scene = railScene();
    scene.apps.push_back({.pid = 300, .bundleID = "com.apple.Notes", .name = "Notes"});
    scene.windows = {railWindow(31, 300, {100, 100, 800, 600}, "Draft")};
    scene.windowListFails = true;
    RailTestBed bed(scene);
    const auto found = bed.engine->enumerateRealRailWindowsWithCGIDs();
    EXPECT_TRUE(found.items.empty());
    EXPECT_TRUE(found.liveCGWindowIDs.empty());
}

// 40 apps of 5 windows each; apps 0 and 1 never answer, app 2 answers in 50 ms.
DesktopScene slowScene() {
    auto scene = railScene();
    uint32_t number = 1;
    for (int32_t app = 0; app < 40; ++app) {
        const int32_t pid = 1000 + app;
        std::chrono::milliseconds response{0};
        if (app < 2) response = std::chrono::minutes(10);  // never within a time-out
        if (app == 2) response = 50ms;
        scene.apps.push_back({.pid = pid,
                              .bundleID = "org.example.app" + std::to_string(app),
                              .name = "App " + std::to_string(app),
                              .responseTime = response});
        for (int window = 0; window < 5; ++window) {
            const double offset = app * 7 + window * 3;
            scene.windows.push_back(railWindow(number++, pid, {offset, offset, 400.0 + window, 300.0 + app},
                                               "Doc " + std::to_string(window)));
        }
    }
    return scene;
}

TEST(WindowRailEngineEnumerationTest, SilentAppsCostTheirTimeOutsAndTheOthersAreListed) {
    RailTestBed bed(slowScene());
    const auto found = bed.engine->enumerateRealRailWindowsWithCGIDs();
    const auto stats = bed.desktop.accessibility->stats();
    // Each silent probe fails its three app reads at 0.08 s; the 50 ms app
    // answers its 3 app reads and 6 reads for each of its 5 windows.
    EXPECT_EQ(stats.timedOut, 6u);
    EXPECT_NEAR(stats.costSeconds, 2 * 0.24 + 0.05 * (3 + 6 * 5), 1e-9);

    std::vector<int64_t> numbers;
    for (const auto& item : found.items) {
        numbers.push_back(item.windowNumber);
        if (item.pid >= 1002) {
            EXPECT_EQ(item.title.substr(0, 4), "Doc ");
        }
    }
    for (int64_t number = 11; number <= 200; ++number) {
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), number), numbers.end()) << number;
    }
    // A silent app shows only its front-most window, named from the list.
    EXPECT_EQ(numbers.size(), 190u + 2u);
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), 1), numbers.end());
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), 6), numbers.end());
    EXPECT_EQ(found.liveCGWindowIDs.size(), 200u);
}

TEST(WindowRailEngineEnumerationTest, TheHostsOwnProcessIsNeverAsked) {
    auto scene = railScene();
    scene.apps[0].isHidden = true;  // a hidden regular app is otherwise always probed
    scene.apps.push_back({.pid = 300, .bundleID = "com.apple.Notes", .name = "Notes"});
    scene.windows = {railWindow(71, railHostPid, {50, 50, 800, 600}, "Dashboard"),
                     railWindow(31, 300, {100, 100, 800, 600}, "Draft")};
    test::RailTestBed bed(scene);
    auto recording = std::make_shared<test::RecordingAccessibility>(bed.desktop.accessibility);
    auto engine = WindowRailEngine::make({.runtime = bed.runtime,
                                          .windowServer = bed.desktop.windowServer,
                                          .workspace = bed.desktop.workspace,
                                          .accessibility = recording});
    const auto found = engine->enumerateRealRailWindowsWithCGIDs();
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_FALSE(found.liveCGWindowIDs.contains(71));
    const OVRailWindowItem own{.id = "wid:71", .windowNumber = 71, .pid = railHostPid, .frame = {50, 50, 800, 600}};
    EXPECT_FALSE(engine->probes().raiseRailWindow(own, false));
    EXPECT_FALSE(engine->probes().matchAXWindowProbe(own, false, true));
    EXPECT_TRUE(engine->probes().probeAXWindows(railHostPid, RailWindowProbes::probeTimeout).empty());
    (void)engine->currentSnapshot();
    EXPECT_EQ(recording->askedPids(), (std::set<int32_t>{300}));
    EXPECT_EQ(bed.desktop.accessibility->stats().ownProcessOffMainQueue, 0u);

    // A second engine that is another process sees the host's window.
    auto other = WindowRailEngine::make({.runtime = bed.runtime,
                                         .windowServer = bed.desktop.windowServer,
                                         .workspace = bed.desktop.workspace,
                                         .accessibility = bed.desktop.accessibility,
                                         .ownPid = 999});
    EXPECT_TRUE(other->enumerateRealRailWindowsWithCGIDs().liveCGWindowIDs.contains(71));
}

}  // namespace
}  // namespace orvane
