// The window list, displays and screens of a real X server (Xvfb with
// openbox), checked against wmctrl and xwininfo.

#include "platform/x11/X11WindowServer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cctype>
#include <sstream>

#include "platform/x11/X11Properties.h"
#include "tests/platform/x11/support/X11DesktopTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

using testing::waitUntil;

class X11WindowServerTest : public testing::X11DesktopTest {};

struct WmctrlRow {
    uint32_t id = 0;
    int32_t pid = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

std::vector<WmctrlRow> wmctrlRows(const std::string& output) {
    std::vector<WmctrlRow> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id;
        int desktop = 0;
        WmctrlRow row;
        fields >> id >> desktop >> row.pid >> row.x >> row.y >> row.width >> row.height;
        row.id = static_cast<uint32_t>(std::stoul(id, nullptr, 16));
        rows.push_back(row);
    }
    return rows;
}

TEST_F(X11WindowServerTest, TheMonitorIsTheMainDisplayAtTheOrigin) {
    const auto displays = desktop_.windowServer->onlineDisplays();
    ASSERT_EQ(displays.size(), 1u);
    const auto main = desktop_.windowServer->mainDisplayID();
    EXPECT_EQ(displays.front(), main);
    EXPECT_EQ(desktop_.windowServer->activeDisplays(), displays);
    EXPECT_EQ(desktop_.windowServer->displayBounds(main), (Rect{0, 0, 1920, 1080}));
    const auto mode = desktop_.windowServer->currentMode(main);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->pixelWidth, 1920);
    EXPECT_EQ(mode->pixelHeight, 1080);
    EXPECT_GT(mode->refreshRateHz, 0);
    EXPECT_EQ(desktop_.windowServer->mirrorSetPrimary(main), main);
    EXPECT_EQ(desktop_.windowServer->mirrorSetPrimary(main + 1000), 0u);
    EXPECT_FALSE(desktop_.windowServer->displayBounds(main + 1000));
    EXPECT_EQ(desktop_.displayConfiguration->setDisplayMode(main, *mode), DisplayStatus::failure);
    // Only a monitor the host set can be mirrored, and Xvfb has none.
    auto transaction = desktop_.displayConfiguration->beginConfiguration();
    ASSERT_TRUE(transaction);
    ASSERT_EQ((*transaction)->configureMirror(main, main + 1000), DisplayStatus::success);
    EXPECT_EQ((*transaction)->complete(ConfigureOption::permanently), DisplayStatus::illegalArgument);
    EXPECT_FALSE(desktop_.virtualDisplays->isClassAvailable(VirtualDisplayClass::display));

    std::vector<ScreenDescription> screens;
    runtime_.mainQueue()->sync([&] { screens = desktop_.screens->screens(); });
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].screenNumber, main);
    EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1920, 1080}));
}

// Screen changes RandR reports reach the application events' observers.
class X11ScreenChangeTest : public testing::X11DesktopTest {
  protected:
    void SetUp() override {
        X11DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        services_.applicationEvents = std::make_shared<ApplicationEvents>();
        services_.applicationEvents->addScreenParametersObserver([this] { ++posted_; });
        desktop_.fill(services_);
    }

    DesktopServices services_;
    std::atomic<int> posted_{0};
};

// Making the output primary again is a change RandR reports (a screen
// change and the CRTC's and output's) even on Xvfb, whose one output can
// neither resize nor take another mode.
TEST_F(X11ScreenChangeTest, ARandrChangeIsPostedAsAScreenParameterChange) {
    std::string output = x_->run("xrandr 2>/dev/null | awk '/ connected/ {print $1; exit}'");
    while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) output.pop_back();
    if (output.empty()) GTEST_SKIP() << "xrandr (Debian package x11-xserver-utils) is missing or lists no output";
    EXPECT_EQ(posted_.load(), 0);
    const std::string result = x_->run("xrandr --output " + output + " --primary 2>&1 && echo changed");
    ASSERT_NE(result.find("changed"), std::string::npos) << result;
    EXPECT_TRUE(waitUntil([&] { return posted_.load() >= 1; }, 5s));
    EXPECT_TRUE(desktop_.displays->mainMonitor().has_value());
}

TEST_F(X11WindowServerTest, TheListMatchesWmctrlFrontToBackWithPids) {
    const uint32_t stripes = startClient();
    ASSERT_NE(stripes, 0u);
    auto xterm = x_->spawn({"xterm", "-geometry", "80x24+600+400"});
    ASSERT_TRUE(waitUntil([&] {
        const auto list = desktop_.windowServer->windowList({});
        return list && list->size() == 2 && list->front().number != stripes;
    })) << "xterm did not come up in front";

    const auto list = *desktop_.windowServer->windowList({});
    const auto rows = wmctrlRows(x_->run("wmctrl -lpG"));
    ASSERT_EQ(rows.size(), list.size());
    for (const auto& entry : list) {
        SCOPED_TRACE(*entry.number);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == *entry.number; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(entry.ownerPid.value_or(-1), row->pid);
        EXPECT_TRUE(entry.isOnScreen);
        EXPECT_EQ(entry.layer, 0);
        EXPECT_EQ(entry.alpha, 1.0);
        // wmctrl gives the client area; ours is the frame around it.
        EXPECT_LE(entry.bounds->x, row->x);
        EXPECT_LE(entry.bounds->y, row->y);
        EXPECT_GE(entry.bounds->width, row->width);
        EXPECT_GE(entry.bounds->height, row->height);
    }
    const auto& front = list.back();
    EXPECT_EQ(front.number, stripes);
    EXPECT_EQ(front.ownerPid, client_->pid);
    EXPECT_EQ(front.name, "Orvane stripes");
    EXPECT_EQ(front.ownerName, "OrvaneStripes");
    // The client area, as xwininfo reads it, lies inside the frame.
    const auto info = x_->run("xwininfo -id " + std::to_string(stripes));
    EXPECT_NE(info.find("Width: 400"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 300"), std::string::npos) << info;
    const auto field = [&](const std::string& name) {
        const auto at = info.find(name);
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + name.size()));
    };
    const int clientX = field("Absolute upper-left X:"), clientY = field("Absolute upper-left Y:");
    EXPECT_GE(clientX, front.bounds->x);
    EXPECT_GE(clientY, front.bounds->y);
    EXPECT_LE(clientX + 400, front.bounds->maxX());
    EXPECT_LE(clientY + 300, front.bounds->maxY());
    (void)xterm;
}

TEST_F(X11WindowServerTest, MistypedPropertiesAndVanishedWindowsReadAsAbsent) {
    const uint32_t stripes = startClient();
    ASSERT_NE(stripes, 0u);
    auto* raw = desktop_.connection->raw();
    // A pid of the wrong type, and a title far beyond the cap with bad bytes.
    const char pidText[] = "1234";
    xcb_change_property(raw, XCB_PROP_MODE_REPLACE, stripes, desktop_.connection->atom("_NET_WM_PID"), XCB_ATOM_STRING,
                        8, 4, pidText);
    std::string title;
    for (int i = 0; i < 4000; ++i) title += "\xE2\x82\xAC\xFF";
    xcb_change_property(raw, XCB_PROP_MODE_REPLACE, stripes, desktop_.connection->atom("_NET_WM_NAME"),
                        desktop_.connection->atom("UTF8_STRING"), 8, static_cast<uint32_t>(title.size()), title.data());
    xcb_flush(raw);
    ASSERT_TRUE(waitUntil([&] {
        const auto entry = desktop_.windowServer->window(stripes);
        return entry && !entry->ownerPid;
    }));
    const auto entry = desktop_.windowServer->window(stripes);
    ASSERT_TRUE(entry->name);
    EXPECT_LE(entry->name->size(), x11_property::maxTextBytes);
    EXPECT_TRUE(entry->name->starts_with("\xE2\x82\xAC\xEF\xBF\xBD"));

    ::kill(client_->pid, SIGKILL);
    ASSERT_TRUE(testing::XvfbSession::waitForExit(*client_, 5s));
    EXPECT_TRUE(waitUntil([&] { return !desktop_.windowServer->window(stripes); }));
    EXPECT_EQ(desktop_.windowServer->windowList({})->size(), 0u);
}

}  // namespace
}  // namespace orvane
