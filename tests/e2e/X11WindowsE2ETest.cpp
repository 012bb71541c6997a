// orvane-host --desktop x11 on a private Xvfb with real X clients: a
// window stream fits xterm to the phone and every way the stream ends puts
// it back (checked with xwininfo), but not over the user's own move; an app
// that runs is brought forward rather than started again; the window list,
// the app list and the focus state name xterm and xclock alike.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "core/control/ControlMessage.h"
#include "tests/e2e/TestClient.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/e2e/support/PairedPhone.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The host reads where its resize left a window this long after the resize.
constexpr std::chrono::milliseconds placedSettle{1000};

using Geometry = testing::WindowGeometry;

template <class Check>
bool within(std::chrono::milliseconds timeout, Check check) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class X11WindowsE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"xterm", "xclock", "xwininfo", "xdotool", "wmctrl"}) {
            if (std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) != 0) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        auto started = testing::XvfbSession::start();
        if (!started) GTEST_SKIP() << started.error();
        x_ = std::move(*started);
    }

    std::string startWindow(const std::vector<std::string>& arguments, pid_t* pid = nullptr) {
        return x_->startWindow(arguments, pid);
    }
    Geometry geometry(const std::string& window) const { return x_->geometry(window); }

    std::unique_ptr<testing::HostProcess> startHost() {
        ports_ = testing::HostProcess::Ports::freeOnLoopback();
        auto arguments = testing::HostProcess::testArguments(ports_);
        arguments.insert(arguments.end(), {"--desktop", "x11", "--dashboard-port", "0"});
        auto host = std::make_unique<testing::HostProcess>(root_.path(), arguments,
                                                           std::vector<std::string>{"DISPLAY=" + x_->display()});
        link_ = host->started() ? testing::printedPairingLink(*host, testing::hostStartTimeout) : std::string();
        return host;
    }

    std::optional<e2e::PairedPhone> connect() {
        auto connected = e2e::connectPairedPhone(link_, ports_,
                                                 {.deviceName = "Ana's iPad",
                                                  .capabilities = {.deviceClass = ClientDeviceClass::iPad,
                                                                   .screenWidthPx = 1920,
                                                                   .screenHeightPx = 1080,
                                                                   .scaleFactor = 1,
                                                                   .maxRefreshRate = 60,
                                                                   .supportedCodecs = {VideoCodecType::h264High},
                                                                   .supportsControlAEAD = true}});
        if (!connected) {
            ADD_FAILURE() << connected.error();
            return std::nullopt;
        }
        return std::move(*connected);
    }

    // A stream of the one window, 1900 × 1000 on the phone: the host fits
    // the window to it.
    bool streamWindow(e2e::PairedPhone& phone, const std::string& window) {
        StreamConfig config = phone.welcome.negotiatedConfig;
        config.mode = CaptureMode::singleWindow;
        config.windowID = static_cast<uint32_t>(std::stoul(window, nullptr, 16));
        config.width = 1900;
        config.height = 1000;
        config.codec = VideoCodecType::h264High;
        config.fps = 30;
        return phone.control.send(ControlMessage::StartStream{.config = config}) &&
               phone.control.receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout).has_value();
    }

    std::unique_ptr<testing::XvfbSession> x_;
    testing::TemporaryFolder root_;
    testing::HostProcess::Ports ports_{};
    std::string link_;
};

TEST_F(X11WindowsE2ETest, AStreamedWindowGoesBackAtStopAndDisconnectButNotOverTheUsersMove) {
    const auto xterm = startWindow({"xterm", "-geometry", "60x20+100+100"});
    ASSERT_FALSE(xterm.empty()) << x_->run("wmctrl -lpG");
    const auto before = geometry(xterm);
    auto host = startHost();
    ASSERT_FALSE(link_.empty()) << host->errorOutput();
    auto phone = connect();
    ASSERT_TRUE(phone);

    // Stop: back where it was.
    ASSERT_TRUE(streamWindow(*phone, xterm)) << host->errorOutput();
    ASSERT_TRUE(within(5s, [&] { return !geometry(xterm).near(before); })) << geometry(xterm);
    ASSERT_TRUE(phone->control.send(ControlMessage::StopStream{}));
    EXPECT_TRUE(within(5s, [&] { return geometry(xterm).near(before); })) << geometry(xterm) << " vs " << before;

    // Moved by hand during the stream: it stays where the hand put it.
    ASSERT_TRUE(streamWindow(*phone, xterm)) << host->errorOutput();
    ASSERT_TRUE(within(5s, [&] { return !geometry(xterm).near(before); }));
    // Past the second in which the host lets the window settle after its own change.
    std::this_thread::sleep_for(placedSettle + 500ms);
    x_->run("xdotool windowsize " + xterm + " 600 400 windowmove " + xterm + " 400 300");
    ASSERT_TRUE(within(5s, [&] { return geometry(xterm).width < 700 && std::abs(geometry(xterm).x - before.x) > 100; }))
        << geometry(xterm);
    const auto moved = geometry(xterm);
    ASSERT_TRUE(phone->control.send(ControlMessage::StopStream{}));
    ASSERT_TRUE(phone->control.send(ControlMessage::RequestWindowList{}));
    ASSERT_TRUE(phone->control.receiveCase<ControlMessage::WindowList>(10s));  // the stop ran before it
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(geometry(xterm).near(moved)) << geometry(xterm) << " vs " << moved;

    // The client leaves: back to where the user had put it.
    ASSERT_TRUE(streamWindow(*phone, xterm)) << host->errorOutput();
    ASSERT_TRUE(within(5s, [&] { return !geometry(xterm).near(moved); }));
    phone.reset();
    EXPECT_TRUE(within(10s, [&] { return geometry(xterm).near(moved); }))
        << geometry(xterm) << " vs " << moved << host->errorOutput();
    EXPECT_EQ(host->signalAndWait(SIGTERM, 10s), 0) << host->errorOutput();
}

TEST_F(X11WindowsE2ETest, AStreamedWindowGoesBackAtSigtermAndAtTheStartAfterAKill) {
    const auto xterm = startWindow({"xterm", "-geometry", "60x20+100+100"});
    ASSERT_FALSE(xterm.empty()) << x_->run("wmctrl -lpG");
    const auto before = geometry(xterm);
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        auto host = startHost();
        ASSERT_FALSE(link_.empty()) << host->errorOutput();
        auto phone = connect();
        ASSERT_TRUE(phone);
        ASSERT_TRUE(streamWindow(*phone, xterm)) << host->errorOutput();
        ASSERT_TRUE(within(5s, [&] { return !geometry(xterm).near(before); }));
        const auto status = host->signalAndWait(signal, 10s);
        std::this_thread::sleep_for(300ms);
        // A host told to stop puts the window back; a killed one cannot.
        EXPECT_EQ(geometry(xterm).near(before), signal == SIGTERM) << geometry(xterm) << " vs " << before;
        if (signal == SIGTERM) {
            EXPECT_EQ(status, 0) << host->errorOutput();
        }
    }
    // The next start does it for the killed one.
    auto host = startHost();
    ASSERT_FALSE(link_.empty()) << host->errorOutput();
    EXPECT_TRUE(within(5s, [&] { return geometry(xterm).near(before); })) << geometry(xterm) << " vs " << before;
    EXPECT_EQ(host->signalAndWait(SIGTERM, 10s), 0) << host->errorOutput();
}

TEST_F(X11WindowsE2ETest, RunningAppsComeForwardAndEveryListNamesThemAlike) {
    const auto xterm = startWindow({"xterm", "-geometry", "60x20+100+100"});
    const auto clock = startWindow({"xclock", "-geometry", "300x300+900+100"});
    // xclock takes no input focus, so the window manager never makes it the
    // active window: the focus of an app without an entry is the stripes'.
    const auto stripes = startWindow({testing::x11TestClientProgram(), "900", "500", "400", "300"});
    ASSERT_FALSE(xterm.empty() || clock.empty() || stripes.empty()) << x_->run("wmctrl -lpG");
    auto host = startHost();
    ASSERT_FALSE(link_.empty()) << host->errorOutput();
    auto phone = connect();
    ASSERT_TRUE(phone);
    auto& control = phone->control;
    // The xterms on this display, and the processes the host started.
    const auto xterms = [&] {
        const auto list = x_->run("wmctrl -lx");
        size_t count = 0;
        for (size_t at = list.find("xterm.XTerm"); at != std::string::npos; at = list.find("xterm.XTerm", at + 1)) {
            ++count;
        }
        return count;
    };
    const auto active = [&] { return x_->run("xdotool getactivewindow"); };
    const auto decimal = [](const std::string& window) {
        return std::to_string(std::stoul(window, nullptr, 16)) + "\n";
    };
    // `keepInFront`, when given, runs before each wait: a window lock still
    // settling from the stream's start may raise its window once more on a
    // slow machine, and the focus state must follow whatever is in front.
    const auto focusNames = [&](const std::string& bundleID, const std::function<void()>& keepInFront = {}) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        std::string seen;
        while (std::chrono::steady_clock::now() < end) {
            if (keepInFront) keepInFront();
            const auto focus = control.receiveCase<ControlMessage::FocusStateChanged>(1s);
            if (focus && focus->state.appBundleID == bundleID) return ::testing::AssertionSuccess();
            if (focus) seen += " " + focus->state.appBundleID;
        }
        return ::testing::AssertionFailure() << "focus states:" << seen;
    };

    // The window list and the app list agree on both apps.
    ASSERT_TRUE(control.send(ControlMessage::RequestWindowList{}));
    const auto windows = control.receiveCase<ControlMessage::WindowList>(10s);
    ASSERT_TRUE(windows);
    const auto bundleOf = [&](const std::string& window) {
        const auto number = static_cast<uint32_t>(std::stoul(window, nullptr, 16));
        for (const auto& info : windows->windows) {
            if (info.windowID == number) return info.bundleID;
        }
        return std::string("(not listed)");
    };
    EXPECT_EQ(bundleOf(xterm), "debian-xterm");
    EXPECT_EQ(bundleOf(clock), "wmclass.xclock");
    EXPECT_EQ(bundleOf(stripes), "wmclass.orvanestripes");
    ASSERT_TRUE(control.send(ControlMessage::RequestAppCatalog{}));
    const auto apps = control.receiveCase<ControlMessage::AppCatalog>(10s);
    ASSERT_TRUE(apps);
    for (const std::string id : {"debian-xterm", "wmclass.xclock", "wmclass.orvanestripes"}) {
        SCOPED_TRACE(id);
        const auto app = std::ranges::find(apps->apps, id, &MacAppInfo::bundleID);
        ASSERT_NE(app, apps->apps.end());
        EXPECT_TRUE(app->isRunning);
        EXPECT_EQ(app->windowCount, 1);
    }

    // Focus-or-launch of the running xterm raises it and starts nothing; the
    // focus state names it, and the stripes once they are activated.
    StreamConfig config = phone->welcome.negotiatedConfig;
    config.mode = CaptureMode::physicalDisplay;
    ASSERT_TRUE(control.send(ControlMessage::StartStream{.config = config}));
    ASSERT_TRUE(control.receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout));
    x_->run("xdotool windowactivate " + stripes);
    ASSERT_TRUE(control.send(ControlMessage::FocusOrLaunchApp{.bundleID = "debian-xterm"}));
    EXPECT_TRUE(within(10s, [&] { return active() == decimal(xterm); })) << active();
    EXPECT_TRUE(focusNames("debian-xterm"));
    EXPECT_TRUE(within(5s, [&] {
        x_->run("xdotool windowactivate " + stripes);
        return active() == decimal(stripes);
    })) << active();
    EXPECT_TRUE(focusNames("wmclass.orvanestripes", [&] {
        if (active() != decimal(stripes)) x_->run("xdotool windowactivate " + stripes);
    }));

    // The rail's focus of it does the same.
    ASSERT_TRUE(control.send(ControlMessage::RequestWindowRail{}));
    const auto rail = control.receiveCase<ControlMessage::WindowRailSnapshot>(10s);
    ASSERT_TRUE(rail);
    std::optional<std::string> xtermItem;
    for (const auto& entry : rail->snapshot.entries) {
        if (entry.bundleID == "debian-xterm") xtermItem = entry.id;
    }
    ASSERT_TRUE(xtermItem);
    ASSERT_TRUE(control.send(ControlMessage::FocusWindowRailItem{.id = *xtermItem}));
    EXPECT_TRUE(within(10s, [&] { return active() == decimal(xterm); })) << active();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(xterms(), 1u);
    EXPECT_TRUE(host->children().empty());

    // With no xterm left, focus-or-launch starts one.
    x_->run("xdotool windowclose " + xterm);
    ASSERT_TRUE(within(5s, [&] { return xterms() == 0; }));
    ASSERT_TRUE(control.send(ControlMessage::FocusOrLaunchApp{.bundleID = "debian-xterm"}));
    EXPECT_TRUE(within(10s, [&] { return xterms() == 1; }));
    const auto started = host->children();
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(host->signalAndWait(SIGTERM, 10s), 0) << host->errorOutput();
    for (const pid_t pid : started) ::kill(pid, SIGTERM);
}

}  // namespace
}  // namespace orvane
