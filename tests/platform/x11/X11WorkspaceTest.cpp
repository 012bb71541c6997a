// The workspace of an X session: apps from client pids, bundle IDs from
// desktop entries matching WM_CLASS, opening a running app, notifications
// from root property changes, window icons, and the one Dock notification X
// has.

#include "platform/x11/X11Workspace.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <fstream>

#include "tests/platform/x11/support/X11DesktopTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class X11WorkspaceTest : public testing::X11DesktopTest {
  protected:
    X11Desktop::Options options() const override {
        std::filesystem::create_directories(apps_.path() / "applications");
        std::ofstream(apps_.path() / "applications" / "com.orvane.OrvaneStripes.desktop")
            << "[Desktop Entry]\nType=Application\nName=Stripes\nExec=true\nCategories=Utility;FileManager;\n";
        return {.appBundles = std::make_shared<const AppBundles>(
                    AppBundles::Options{.applicationFolders = {apps_.path() / "applications"}})};
    }

    testing::TemporaryFolder apps_;
};

TEST_F(X11WorkspaceTest, AppsComeFromClientPidsWithTheirDesktopEntries) {
    std::mutex mutex;
    std::condition_variable heard;
    std::vector<std::pair<WorkspaceNotification, int32_t>> notes;
    runtime_.mainQueue()->sync([&] {
        desktop_.workspace->addObserver([&](WorkspaceNotification notification, int32_t pid) {
            std::lock_guard guard(mutex);
            notes.emplace_back(notification, pid);
            heard.notify_all();
        });
    });
    ASSERT_NE(startClient(), 0u);
    const int32_t pid = client_->pid;
    const auto app = desktop_.workspace->runningApplication(pid);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleIdentifier, "com.orvane.OrvaneStripes");
    EXPECT_EQ(app->localizedName, "Stripes");
    EXPECT_TRUE(app->isFileManager());
    EXPECT_FALSE(app->isTerminated);
    EXPECT_EQ(desktop_.workspace->runningApplications("com.orvane.OrvaneStripes").size(), 1u);
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto front = desktop_.workspace->frontmostApplication();
        return front && front->pid == pid;
    }));
    EXPECT_EQ(desktop_.workspace->urlForApplication("com.orvane.OrvaneStripes"),
              (apps_.path() / "applications" / "com.orvane.OrvaneStripes.desktop").string());
    {
        std::unique_lock lock(mutex);
        const auto has = [&](WorkspaceNotification notification) {
            return std::find(notes.begin(), notes.end(), std::pair{notification, pid}) != notes.end();
        };
        EXPECT_TRUE(heard.wait_for(lock, 5s, [&] {
            return has(WorkspaceNotification::didLaunchApplication) &&
                   has(WorkspaceNotification::didActivateApplication);
        }));
    }
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(testing::XvfbSession::waitForExit(*client_, 5s));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(heard.wait_for(lock, 5s, [&] {
        return std::find(notes.begin(), notes.end(), std::pair{WorkspaceNotification::didTerminateApplication, pid}) !=
               notes.end();
    }));
}

TEST_F(X11WorkspaceTest, TheWindowIconIsTheFallback) {
    const uint32_t window = startClient();
    ASSERT_NE(window, 0u);
    auto* raw = desktop_.connection->raw();
    const xcb_atom_t icon = desktop_.connection->atom("_NET_WM_ICON");
    // A 2x2 icon, then a 1x1 one: the larger is taken.
    const uint32_t good[] = {2, 2, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF, 1, 1, 0xFF000000};
    xcb_change_property(raw, XCB_PROP_MODE_REPLACE, window, icon, XCB_ATOM_CARDINAL, 32, 9, good);
    xcb_flush(raw);
    std::shared_ptr<const MultiSizeImage> image;
    ASSERT_TRUE(testing::waitUntil([&] {
        image = desktop_.workspace->iconForApplication("com.orvane.OrvaneStripes");
        return image != nullptr;
    }));
    const auto& bitmap = image->representations().front();
    EXPECT_EQ(bitmap.width, 2u);
    EXPECT_EQ(bitmap.pixels[0], 0xFF);
    EXPECT_EQ(bitmap.pixels[4 * 3 + 3], 0x80);
    EXPECT_EQ(bitmap.pixels[4 * 3], 0x80);  // premultiplied
}

TEST_F(X11WorkspaceTest, OpeningARunningAppBringsItForwardAndStartsNothing) {
    const auto entry = (apps_.path() / "applications" / "com.orvane.OrvaneStripes.desktop").string();
    const auto open = [&] {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::expected<int32_t, WorkspaceError>> result;
        desktop_.workspace->openApplication(entry, {}, runtime_.mainQueue(), [&](auto opened) {
            std::lock_guard guard(mutex);
            result = opened;
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        EXPECT_TRUE(done.wait_for(lock, 5s, [&] { return result.has_value(); }));
        return result.value_or(std::unexpected(WorkspaceError::timedOut));
    };
    // Nothing runs: the entry's command ("true") is started.
    const auto started = open();
    ASSERT_TRUE(started);
    ASSERT_NE(startClient(), 0u);
    const int32_t pid = client_->pid;
    EXPECT_NE(*started, pid);
    // The stripes run now: the same copy comes forward, found by its class.
    ASSERT_NE(x_->run("xdotool search --class OrvaneStripes"), "");
    EXPECT_EQ(open(), pid);
    EXPECT_TRUE(testing::waitUntil([&] {
        const auto front = desktop_.workspace->frontmostApplication();
        return front && front->pid == pid;
    }));
    EXPECT_FALSE(desktop_.workspace->desktopBundleIdentifier());
}

TEST(X11WorkspaceIconTest, IconSizesAreCheckedAgainstTheCapAndWhatFollows) {
    struct Case {
        const char* name;
        std::vector<uint32_t> items;
        uint32_t expectedWidth;  // 0: no icon
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"beyond the cap", {100000, 100000, 0}, 0},
        {"longer than what follows", {4, 4, 1, 2, 3}, 0},
        {"zero width", {0, 4}, 0},
        {"one pixel", {1, 1, 0xFF000000}, 1},
        {"a good one, then a broken one", {1, 1, 0xFF000000, 9, 9, 1}, 1},
        {"the larger of two", {1, 1, 0, 2, 1, 0, 0}, 2},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto icon = X11Workspace::largestIcon(test.items);
        EXPECT_EQ(icon ? icon->width : 0, test.expectedWidth);
    }
}

TEST_F(X11WorkspaceTest, ShowDesktopTogglesAndOtherDockNotificationsFail) {
    EXPECT_EQ(desktop_.dockNotifications->send("com.apple.showdesktop.awake"), 0);
    EXPECT_TRUE(testing::waitUntil(
        [&] { return x_->run("xprop -root _NET_SHOWING_DESKTOP").find("= 1") != std::string::npos; }));
    EXPECT_EQ(desktop_.dockNotifications->send("com.apple.showdesktop.awake"), 0);
    EXPECT_TRUE(testing::waitUntil(
        [&] { return x_->run("xprop -root _NET_SHOWING_DESKTOP").find("= 0") != std::string::npos; }));
    EXPECT_EQ(desktop_.dockNotifications->send("com.apple.expose.awake"), 1);
}

}  // namespace
}  // namespace orvane
