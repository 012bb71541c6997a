#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "host/rail/WindowRailEngine.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/ThreadRuntime.h"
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
    auto scene = test::railScene();
    scene.apps.push_back({.pid = 300, .bundleID = "com.example.notes", .name = "Notes"});
    scene.apps.push_back({.pid = 400, .bundleID = "com.example.viewer", .name = "Viewer"});
    scene.apps.push_back({.pid = 500, .bundleID = "com.example.editor", .name = "Editor"});
    scene.windows = {test::railWindow(31, 300, {0, 0, 800, 600}, "One"),
                     test::railWindow(41, 400, {100, 100, 800, 600}, "Two"),
                     test::railWindow(51, 500, {200, 200, 800, 600}, "Three")};
    scene.frontmostPid = 300;
    auto desktop = SimulatedDesktop::make(runtime, std::move(scene));
    const auto shared = folder_ / "QuenlyEcosystem";
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    std::filesystem::permissions(shared, std::filesystem::perms::owner_all);
    auto center = std::make_shared<DBusNotificationCenter>(runtime, DBusNotificationCenter::Options{.busAddress = address_});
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

}  // namespace
}  // namespace orvane
