#include "platform/system/StatusTrayIcon.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/system/support/PrivateBus.h"
#include "tests/platform/system/support/TrayWatcher.h"

namespace orvane {
namespace {

using testing::PrivateBusTest;
using testing::ShownMenuItem;
using testing::TrayWatcher;

// What the icon tells its owner, from the tray thread.
struct Heard {
    std::mutex mutex;
    std::vector<int32_t> clicks;
    std::vector<std::string> lines;

    StatusTrayIcon::Options options(const std::string& address) {
        return {.busAddress = address,
                .id = "orvane-test",
                .onActivate =
                    [this](int32_t id) {
                        std::lock_guard lock(mutex);
                        clicks.push_back(id);
                    },
                .onLog =
                    [this](const std::string& line) {
                        std::lock_guard lock(mutex);
                        lines.push_back(line);
                    }};
    }
    std::vector<int32_t> clicked() {
        std::lock_guard lock(mutex);
        return clicks;
    }
    std::vector<std::string> logged() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

const TrayAppearance idle{.title = "Host", .iconName = "video-display", .statusText = "Ready"};

std::vector<TrayMenuItem> sampleMenu(bool switchOn) {
    return {{.id = 1, .label = "Ready", .enabled = false},
            {.id = 2, .label = "Copy my_address"},
            {.id = 3, .label = switchOn ? "Switch (on)" : "Switch (off)", .checked = switchOn},
            {.id = 4, .separator = true},
            {.id = 5, .label = "Quit", .shortcut = {"Control", "q"}}};
}

TEST_F(PrivateBusTest, TheWatcherGetsTheItemWithItsPropertiesAndItsMenu) {
    TrayWatcher watcher(address_);
    ASSERT_TRUE(watcher.ok());
    ThreadRuntime runtime;
    Heard heard;
    StatusTrayIcon icon(runtime, heard.options(address_), idle, sampleMenu(true));
    ASSERT_TRUE(icon.isConnected());
    ASSERT_TRUE(watcher.pumpUntil([&] { return !watcher.registered.empty(); }));
    EXPECT_EQ(std::vector<std::string>{icon.busName()}, watcher.registered);
    ASSERT_TRUE(watcher.pumpUntil([&] { return icon.debugState().registered; }));

    for (const auto& [name, value] :
         std::vector<std::pair<const char*, std::string>>{{"Id", "orvane-test"},
                                                          {"Title", "Host"},
                                                          {"IconName", "video-display"},
                                                          {"Status", "Active"},
                                                          {"Category", "ApplicationStatus"}}) {
        EXPECT_EQ(value, watcher.itemProperty(icon.busName(), name)) << name;
    }
    EXPECT_EQ("/MenuBar", watcher.itemMenu(icon.busName()));
    EXPECT_EQ(3u, watcher.menuVersion(icon.busName()));
    const auto menu = watcher.layout(icon.busName());
    ASSERT_TRUE(menu);
    EXPECT_EQ((std::vector<ShownMenuItem>{
                  {.id = 1, .label = "Ready", .enabled = false},
                  {.id = 2, .label = "Copy my__address"},  // "_" would mark an access key
                  {.id = 3, .label = "Switch (on)", .toggleType = "checkmark", .toggleState = 1},
                  {.id = 4, .type = "separator"},
                  {.id = 5, .label = "Quit", .shortcut = {"Control", "q"}},
              }),
              menu->items);
    EXPECT_TRUE(heard.logged().empty());
}

TEST_F(PrivateBusTest, OnlyAClickOnAnEnabledItemReachesTheOwnerAndAnUpdateShowsAtTheNextRead) {
    TrayWatcher watcher(address_);
    ASSERT_TRUE(watcher.ok());
    ThreadRuntime runtime;
    Heard heard;
    StatusTrayIcon icon(runtime, heard.options(address_), idle, sampleMenu(false));
    ASSERT_TRUE(watcher.pumpUntil([&] { return icon.debugState().registered; }));

    EXPECT_EQ(std::nullopt, watcher.click(icon.busName(), 1));  // disabled
    EXPECT_EQ(std::nullopt, watcher.click(icon.busName(), 4));  // a separator
    EXPECT_EQ(std::optional<std::string>("org.freedesktop.DBus.Error.InvalidArgs"), watcher.click(icon.busName(), 99));
    EXPECT_EQ(std::nullopt, watcher.click(icon.busName(), 3));
    EXPECT_EQ(std::vector<int32_t>{3}, heard.clicked());

    const uint32_t before = watcher.layout(icon.busName())->revision;
    icon.update({.title = "Host", .iconName = "network-transmit-receive", .statusText = "Streaming"}, sampleMenu(true));
    ASSERT_TRUE(watcher.pumpUntil([&] { return watcher.layoutUpdates == 1 && watcher.propertyUpdates == 1; }));
    const auto menu = watcher.layout(icon.busName());
    ASSERT_TRUE(menu);
    EXPECT_GT(menu->revision, before);
    EXPECT_EQ("Switch (on)", menu->items.at(2).label);
    EXPECT_EQ(std::optional<int32_t>(1), menu->items.at(2).toggleState);
    EXPECT_EQ("network-transmit-receive", watcher.itemProperty(icon.busName(), "IconName"));

    // The same state again sends nothing.
    icon.update({.title = "Host", .iconName = "network-transmit-receive", .statusText = "Streaming"}, sampleMenu(true));
    EXPECT_FALSE(watcher.pumpUntil([&] { return watcher.layoutUpdates > 1; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(0u, icon.debugState().refusedCallers);
}

TEST_F(PrivateBusTest, WithoutAWatcherItSaysSoOnceAndRegistersWhenOneComes) {
    ThreadRuntime runtime;
    Heard heard;
    StatusTrayIcon icon(runtime, heard.options(address_), idle, sampleMenu(false));
    ASSERT_TRUE(icon.isConnected());
    ASSERT_TRUE(testing::eventually([&] { return !heard.logged().empty(); }));
    EXPECT_NE(std::string::npos, heard.logged().front().find("org.kde.StatusNotifierWatcher"));
    EXPECT_FALSE(icon.debugState().registered);

    TrayWatcher watcher(address_);
    ASSERT_TRUE(watcher.ok());
    ASSERT_TRUE(watcher.pumpUntil([&] { return icon.debugState().registered; }));
    EXPECT_EQ(std::vector<std::string>{icon.busName()}, watcher.registered);
    EXPECT_EQ(1u, heard.logged().size());
}

TEST_F(PrivateBusTest, AClickFromAnotherUserIsRefused) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "calling as another user needs root and setpriv";
    }
    ThreadRuntime runtime;
    Heard heard;
    StatusTrayIcon icon(runtime, heard.options(address_), idle, sampleMenu(false));
    ASSERT_TRUE(testing::eventually([&] { return !heard.logged().empty(); }));  // up, without a watcher
    testing::Child call({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/dbus-send",
                         "--bus=" + address_, "--print-reply", "--dest=" + icon.busName(), "/MenuBar",
                         "com.canonical.dbusmenu.Event", "int32:5", "string:clicked", "variant:int32:0", "uint32:0"},
                        (folder_ / "call.log").string());
    EXPECT_NE(std::optional<int>(0), call.wait()) << testing::contents(folder_ / "call.log");
    EXPECT_NE(std::string::npos, testing::contents(folder_ / "call.log").find("AccessDenied"))
        << testing::contents(folder_ / "call.log");
    EXPECT_EQ(1u, icon.debugState().refusedCallers);
    EXPECT_TRUE(heard.clicked().empty());
}

TEST(StatusTrayIconTest, WithoutABusItSaysSoOnceAndTakesUpdates) {
    ThreadRuntime runtime;
    Heard heard;
    StatusTrayIcon icon(runtime, heard.options("unix:path=/nonexistent/orvane-bus"), idle, sampleMenu(false));
    EXPECT_FALSE(icon.isConnected());
    icon.update(idle, sampleMenu(true));
    EXPECT_EQ(1u, heard.logged().size());
    EXPECT_TRUE(heard.clicked().empty());
}

}  // namespace
}  // namespace orvane
