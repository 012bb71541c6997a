#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "host/rail/WindowRailEngine.h"
#include "platform/desktop/AppBundles.h"
#include "platform/desktop/ProcessLauncher.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/system/DBusNotificationCenter.h"
#include "support/RailTestBed.h"
#include "tests/platform/system/support/PrivateBus.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::canLinger;
using testing::Child;
using testing::contents;
using testing::eventually;
using testing::lingering;
using testing::PrivateBusTest;

constexpr const char* railDidUpdate = "com.quenlyworks.ecosystem.windowRailDidUpdate";

// A sibling app in another process (python3) writes a locked rail and
// announces it with dbus-send on a private bus; our engine adopts the order,
// and its own publish goes out on the bus.
TEST_F(PrivateBusTest, TheEngineFollowsASiblingProcessOverTheBus) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    if (::access("/usr/bin/dbus-monitor", X_OK) != 0) GTEST_SKIP() << "dbus-monitor is not installed";
    if (!canLinger()) GTEST_SKIP() << "strace (package strace) cannot run here to hold dbus-send's exit";

    ThreadRuntime runtime;
    auto desktop = SimulatedDesktop::make(runtime, test::threeAppScene());
    const auto shared = folder_ / "QuenlyEcosystem";
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    std::filesystem::permissions(shared, std::filesystem::perms::owner_all);
    auto center =
        std::make_shared<DBusNotificationCenter>(runtime, DBusNotificationCenter::Options{.busAddress = address_});
    ASSERT_TRUE(center->isConnected());
    auto engine = WindowRailEngine::make({.runtime = runtime,
                                          .windowServer = desktop.windowServer,
                                          .workspace = desktop.workspace,
                                          .accessibility = desktop.accessibility,
                                          .notificationCenter = center,
                                          .ecosystemFolder = shared});
    std::atomic<int> changes{0};
    engine->addChangeListener([&] { ++changes; });

    const std::string script =
        "import json, os, sys, time\n"
        "now = time.monotonic()\n"
        "state = {'version': 1, 'senderPID': os.getpid(), 'updatedAtUptime': now, 'mruIDs': ['wid:41'],\n"
        "         'lockedRailIDs': ['wid:51', 'wid:31', 'wid:41'], 'cursorIndex': 1, 'lastStepTime': now,\n"
        "         'isLocked': True, 'lastSelectedID': 'wid:31'}\n"
        "path = os.path.join(sys.argv[1], 'window_rail_state.json')\n"
        "with open(path + '.tmp', 'w') as out: json.dump(state, out)\n"
        "os.chmod(path + '.tmp', 0o600)\n"
        "os.replace(path + '.tmp', path)\n";
    Child sibling({"/usr/bin/python3", "-c", script, shared.string()}, (folder_ / "sibling.log").string());
    ASSERT_EQ(std::optional<int>(0), sibling.wait()) << contents(folder_ / "sibling.log");
    Child send(lingering({"/usr/bin/dbus-send", "--bus=" + address_, "--type=signal", "/x", railDidUpdate,
                          "dict:string:int32:senderPID,1"}),
               (folder_ / "send.log").string());
    ASSERT_EQ(std::optional<int>(0), send.wait()) << contents(folder_ / "send.log");

    ASSERT_TRUE(eventually([&] { return changes.load() == 1; })) << "heard " << center->debugState().delivered;
    const auto rail = engine->currentLockedSnapshotOrLive();
    ASSERT_TRUE(rail.locked);
    ASSERT_EQ(rail.items.size(), 3u);
    EXPECT_EQ(fmt::format("{} {} {}", rail.items[0].id, rail.items[1].id, rail.items[2].id), "wid:51 wid:31 wid:41");
    EXPECT_EQ(rail.activeIndex, 1);

    const auto log = folder_ / "monitor.log";
    Child monitor({"dbus-monitor", "--address", address_, "type='signal',interface='com.quenlyworks.ecosystem'"},
                  log.string());
    ASSERT_TRUE(eventually([&] { return contents(log).find("NameLost") != std::string::npos; })) << contents(log);
    // Closing a window that is gone already publishes the rail at once.
    EXPECT_TRUE(engine->closeWindow("wid:999"));
    EXPECT_TRUE(eventually([&] {
        return contents(log).find("interface=com.quenlyworks.ecosystem; member=windowRailDidUpdate") !=
               std::string::npos;
    })) << contents(log);
}

// A window-lock restore of an app that stays in another stage-manager set
// falls back to opening it by bundle identifier: the desktop entry's command
// runs (it leaves a marker) and the launcher does not wait for it.
TEST(WindowRailEngineLaunchTest, TheOpenFallbackRunsTheAppsDesktopEntry) {
    testing::TemporaryFolder folder;
    const auto marker = folder / "opened";
    std::filesystem::create_directories(folder / "applications");
    std::ofstream(folder / "applications" / "com.example.editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Editor\nExec=/usr/bin/touch " << marker.string() << "\n";

    VirtualRuntime runtime;
    auto scene = test::railScene();
    scene.apps.push_back({.pid = 530,
                          .bundleID = "com.example.editor",
                          .name = "Editor",
                          .bundlePath = "/apps/editor",
                          .staysBehind = SceneApp::StaysBehind::always});
    auto window = test::railWindow(812, 530, {0, 0, 800, 600}, "Draft");
    window.isOnScreen = false;
    scene.windows = {window};
    scene.frontmostPid = 530;
    auto desktop = SimulatedDesktop::make(runtime, std::move(scene));
    auto launcher = ProcessLauncher::create(
        runtime, std::make_shared<AppBundles>(AppBundles::Options{.applicationFolders = {folder / "applications"}}));
    auto engine = WindowRailEngine::make({.runtime = runtime,
                                          .windowServer = desktop.windowServer,
                                          .workspace = desktop.workspace,
                                          .accessibility = desktop.accessibility,
                                          .launcher = launcher});
    engine->restoreFrontmostWindowIfDrifted({.id = "wid:812",
                                             .windowNumber = 812,
                                             .pid = 530,
                                             .appName = "Editor",
                                             .bundleID = "com.example.editor",
                                             .frame = {0, 0, 800, 600}});
    runtime.runUntilIdle();
    runtime.advance(169ms);
    runtime.runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(marker));
    runtime.advance(1ms);
    runtime.runUntilIdle();
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
    runtime.advance(ProcessLauncher::reapInterval);
    runtime.runUntilIdle();
}

}  // namespace
}  // namespace orvane
