// orvane-host --desktop x11 with a GTK app on the session's accessibility
// bus: the phone gets the app's menu bar and presses an item, a click into
// its entry pushes an editable field and typed text lands in it, the
// password entry is editable and secure and its text stays on the host, the
// rail raises the app's second window, and a stopped app costs one log line
// while the session keeps answering.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>
#include <type_traits>

#include "core/control/ControlMessage.h"
#include "tests/e2e/TestClient.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/e2e/support/PairedPhone.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/AccessibilityBusSession.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The screen the phone streams is Xvfb's.
constexpr float screenWidth = 1920, screenHeight = 1080;
constexpr std::string_view password = "hunter2-secret";
constexpr std::string_view typedSecret = "q7zx";

const MacMenuItem* titled(const std::vector<MacMenuItem>& items, std::string_view title) {
    for (const auto& item : items) {
        if (item.title == title) return &item;
        if (const auto* inner = titled(item.children, title)) return inner;
    }
    return nullptr;
}

class X11AccessibilityE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = testing::AccessibilityBusSession::startWithApp();
        if (!started) GTEST_SKIP() << started.error();
        x_ = std::move(started->x);
        bus_ = std::move(started->bus);
        pid_ = started->pid;
        ASSERT_GT(pid_, 0) << "the GTK app did not start";
    }
    void TearDown() override {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }

    // The middle of a widget the app reported ("at entry x y w h").
    std::pair<float, float> middleOf(const std::string& widget) {
        for (const auto& line : bus_->record()) {
            std::istringstream words(line);
            std::string at, name;
            int x = 0, y = 0, width = 0, height = 0;
            if (words >> at >> name >> x >> y >> width >> height && at == "at" && name == widget) {
                return {(x + width / 2.0f) / screenWidth, (y + height / 2.0f) / screenHeight};
            }
        }
        ADD_FAILURE() << "the app did not report " << widget;
        return {0, 0};
    }

    std::unique_ptr<testing::XvfbSession> x_;
    std::unique_ptr<testing::AccessibilityBusSession> bus_;
    pid_t pid_ = -1;
};

TEST_F(X11AccessibilityE2ETest, AGtkAppsMenusFieldsAndWindowsReachThePhoneAndAStoppedAppCostsOneLine) {
    testing::TemporaryFolder root;
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    auto arguments = testing::HostProcess::testArguments(ports);
    arguments.insert(arguments.end(), {"--desktop", "x11", "--dashboard-port", "0"});
    auto environment = bus_->environment();
    environment.push_back("DISPLAY=" + x_->display());
    testing::HostProcess host(root.path(), arguments, environment);
    ASSERT_TRUE(host.started());
    const auto link = testing::printedPairingLink(host, testing::hostStartTimeout);
    ASSERT_FALSE(link.empty()) << host.errorOutput();
    auto phone = e2e::connectPairedPhone(link, ports,
                                         {.deviceName = "Ana's iPad",
                                          .capabilities = {.deviceClass = ClientDeviceClass::iPad,
                                                           .screenWidthPx = 1920,
                                                           .screenHeightPx = 1080,
                                                           .scaleFactor = 1,
                                                           .maxRefreshRate = 30,
                                                           .supportedCodecs = {VideoCodecType::h264High},
                                                           .supportsControlAEAD = true}});
    ASSERT_TRUE(phone) << phone.error() << host.errorOutput();
    auto& control = phone->control;
    const auto& crypto = *control.sessionCrypto();
    // Every focus state pushed, whatever the test waits for meanwhile: the
    // host pushes a state only when it differs from the last one, which may
    // come before the click that the test makes.
    // The phone beats once a second while it waits: a session that hears
    // nothing for 12 s is closed.
    std::vector<FocusedElementState> pushed;
    auto lastBeat = std::chrono::steady_clock::now();
    const auto receive = [&]<class Case>(std::type_identity<Case>, std::chrono::milliseconds timeout) {
        std::optional<Case> found;
        for (const auto end = std::chrono::steady_clock::now() + timeout;
             !found && std::chrono::steady_clock::now() < end;) {
            if (std::chrono::steady_clock::now() - lastBeat >= 1s) {
                lastBeat = std::chrono::steady_clock::now();
                (void)control.sendHeartbeat();
            }
            auto message = control.receive(100ms);
            if (!message) continue;
            if (const auto* focus = message->get<ControlMessage::FocusStateChanged>()) pushed.push_back(focus->state);
            if (const auto* wanted = message->get<Case>()) found = *wanted;
        }
        return found;
    };
    const auto focusUntil = [&](size_t since, const std::function<bool(const FocusedElementState&)>& accept) {
        for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            if (std::any_of(pushed.begin() + static_cast<std::ptrdiff_t>(since), pushed.end(), accept)) return true;
            (void)receive(std::type_identity<ControlMessage::FocusStateChanged>{}, 1s);
        }
        return false;
    };
    // Waits for the condition while the phone keeps its session.
    const auto until = [&](std::chrono::milliseconds timeout, const std::function<bool()>& holds) {
        for (const auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
            if (holds()) return true;
            (void)receive(std::type_identity<ControlMessage::FocusStateChanged>{}, 200ms);
        }
        return holds();
    };
    const auto recorded = [&](const std::function<bool(const std::string&)>& accept) {
        return until(20s, [&] { return std::ranges::any_of(bus_->record(), accept); });
    };

    StreamConfig config = phone->welcome.negotiatedConfig;
    config.mode = CaptureMode::physicalDisplay;
    ASSERT_TRUE(control.send(ControlMessage::StartStream{.config = config}));
    ASSERT_TRUE(receive(std::type_identity<ControlMessage::HostStats>{}, testing::hostStartTimeout))
        << host.errorOutput();
    // The menu bar: File and Edit in order, their items with states and
    // shortcuts; New pressed from the phone reaches the app.
    const auto menuBarAsked = std::chrono::steady_clock::now();
    ASSERT_TRUE(control.send(ControlMessage::RequestMenuBar{}));
    const auto tree = receive(std::type_identity<ControlMessage::MenuBarTree>{}, 10s);
    ASSERT_TRUE(tree) << host.errorOutput();
    std::printf("the running app's menu bar: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - menuBarAsked)
                                           .count()));
    ASSERT_EQ(tree->menus.size(), 2u) << host.errorOutput();
    EXPECT_EQ(tree->menus[0].title, "File");
    EXPECT_EQ(tree->menus[0].id, "1");
    EXPECT_EQ(tree->menus[1].title, "Edit");
    std::vector<std::string> titles;
    for (const auto& item : tree->menus[0].children) titles.push_back(item.isSeparator ? "-" : item.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"New", "Word Wrap", "Print", "-", "Quit"}));
    ASSERT_TRUE(titled(tree->menus, "New") && titled(tree->menus, "Print") && titled(tree->menus, "Copy"));
    EXPECT_EQ(titled(tree->menus, "New")->shortcut, "⌘N");
    EXPECT_TRUE(titled(tree->menus, "New")->isEnabled);
    EXPECT_FALSE(titled(tree->menus, "Print")->isEnabled);
    EXPECT_EQ(titled(tree->menus, "Copy")->shortcut, "⇧⌘C");
    ASSERT_TRUE(control.send(
        ControlMessage::InvokeMenuItem{.bundleID = tree->bundleID, .menuPathID = titled(tree->menus, "New")->id}));
    EXPECT_TRUE(recorded([](const auto& line) { return line == "activate New"; }));

    // A click into the entry: an editable field; typed text lands in it.
    const auto click = [&](std::pair<float, float> at) {
        ASSERT_TRUE(
            phone->media.sendInput(ports.media, crypto, InputEvent::mouseButton(0, true, at.first, at.second, 1)));
        ASSERT_TRUE(
            phone->media.sendInput(ports.media, crypto, InputEvent::mouseButton(0, false, at.first, at.second, 1)));
    };
    click(middleOf("entry"));
    EXPECT_TRUE(focusUntil(0, [](const auto& state) {
        return state.isEditableText && state.role == "AXTextField" && state.placeholderOrTitle == "Name";
    })) << host.errorOutput();
    ASSERT_TRUE(phone->media.sendInput(ports.media, crypto, InputEvent::unicodeText(" typed")));
    EXPECT_TRUE(recorded([](const auto& line) { return line == "entry hello typed"; }));

    // The password entry: editable, and nothing of its text leaves the host.
    // From the entry the client would see no change (a field like it), so
    // the button comes between. The probe after the typing finds the
    // password entry whenever the app takes the click.
    const size_t beforeButton = pushed.size();
    click(middleOf("send"));
    ASSERT_TRUE(recorded([](const auto& line) { return line == "button"; }));
    EXPECT_TRUE(focusUntil(beforeButton, [](const auto& state) {
        return !state.isEditableText && state.role == "AXButton";
    })) << host.errorOutput();
    const size_t beforePassword = pushed.size();
    click(middleOf("password"));
    ASSERT_TRUE(recorded([](const auto& line) { return line == "focus password"; }));
    ASSERT_TRUE(phone->media.sendInput(ports.media, crypto, InputEvent::unicodeText(std::string(typedSecret))));
    EXPECT_TRUE(focusUntil(beforePassword,
                           [](const auto& state) {
                               return state.isEditableText && state.role == "AXTextField" && !state.placeholderOrTitle;
                           }))
        << ::testing::PrintToString(pushed) << host.errorOutput();
    EXPECT_TRUE(recorded([&](const auto& line) {
        return line == "password " + std::to_string(password.size() + typedSecret.size());
    })) << ::testing::PrintToString(bus_->record());

    // The rail raises the app's second window.
    ASSERT_TRUE(control.send(ControlMessage::RequestWindowRail{}));
    const auto rail = receive(std::type_identity<ControlMessage::WindowRailSnapshot>{}, 10s);
    ASSERT_TRUE(rail);
    std::optional<std::string> tools;
    for (const auto& entry : rail->snapshot.entries) {
        if (entry.title.find("tools") != std::string::npos) tools = entry.id;
    }
    ASSERT_TRUE(tools) << "no rail item for the tools window";
    const auto toolsWindow = x_->run("xdotool search --name 'Orvane accessible tools'");
    ASSERT_TRUE(control.send(ControlMessage::FocusWindowRailItem{.id = *tools}));
    EXPECT_TRUE(until(10s, [&] { return x_->run("xdotool getactivewindow") == toolsWindow; }))
        << x_->run("xdotool getactivewindow") << " vs " << toolsWindow;

    // Stopped: one time-out and one line; the session answers on.
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    const auto menuBarTook = [&] {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(control.send(ControlMessage::RequestMenuBar{}));
        const auto tree = receive(std::type_identity<ControlMessage::MenuBarTree>{}, 10s);
        EXPECT_TRUE(tree && tree->menus.empty()) << host.errorOutput();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    };
    const auto first = menuBarTook();
    const auto second = menuBarTook();
    std::printf("a stopped app's menu bar: %lld ms, then %lld ms\n", static_cast<long long>(first.count()),
                static_cast<long long>(second.count()));
    ASSERT_TRUE(control.send(ControlMessage::RequestWindowList{}));
    EXPECT_TRUE(receive(std::type_identity<ControlMessage::WindowList>{}, 5s));
    const auto log = host.errorOutput();
    size_t lines = 0;
    for (size_t at = log.find("did not answer"); at != std::string::npos; at = log.find("did not answer", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << log;

    for (const auto& state : pushed) {
        for (const auto& text : {state.selectedText.value_or(""), state.placeholderOrTitle.value_or("")}) {
            EXPECT_EQ(text.find(password), std::string::npos);
            EXPECT_EQ(text.find(typedSecret), std::string::npos);
        }
    }
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find(typedSecret), std::string::npos);
    EXPECT_NE(log.find("accessibility turned on for the session"), std::string::npos) << log;
    ::kill(pid_, SIGCONT);
    EXPECT_EQ(bus_->accessibilityEnabled(), true);
    EXPECT_EQ(host.signalAndWait(SIGTERM, 10s), 0) << host.errorOutput();
    EXPECT_EQ(bus_->accessibilityEnabled(), false);
}

}  // namespace
}  // namespace orvane
