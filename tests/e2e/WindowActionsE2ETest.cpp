// orvane-host as a whole program acting on its simulated desktop's windows
// and menus for the phone: the front app's menu bar and a press of one of
// its items, closing a window, live window manipulation and a quick action
// over the input channel.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <thread>

#include "core/control/ControlMessage.h"
#include "tests/e2e/TestClient.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/e2e/support/PairedPhone.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace window_actions_e2e_test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t notesWindow = 205;

const MacMenuItem* findTitled(const std::vector<MacMenuItem>& items, std::string_view title) {
    for (const auto& item : items) {
        if (item.title == title) return &item;
        if (auto found = findTitled(item.children, title)) return found;
    }
    return nullptr;
}

size_t countOf(const std::vector<WindowInfo>& windows, std::string_view bundleID) {
    return static_cast<size_t>(
        std::count_if(windows.begin(), windows.end(), [&](const auto& w) { return w.bundleID == bundleID; }));
}

const WindowInfo* windowNumbered(const std::vector<WindowInfo>& windows, uint32_t number) {
    for (const auto& window : windows) {
        if (window.windowID == number) return &window;
    }
    return nullptr;
}

TEST(WindowActionsE2ETest, MenusWindowsAndQuickActionsOnTheDefaultDesktop) {
    testing::TemporaryFolder root;
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    testing::HostProcess host(root.path(), ports);
    ASSERT_TRUE(host.started());
    const std::string link = testing::printedPairingLink(host, testing::hostStartTimeout);
    ASSERT_FALSE(link.empty()) << host.errorOutput();
    auto connected = e2e::connectPairedPhone(link, ports,
                                             {.deviceName = "Ana's iPhone",
                                              .capabilities = {.deviceClass = ClientDeviceClass::iPhone,
                                                               .screenWidthPx = 1179,
                                                               .screenHeightPx = 2556,
                                                               .scaleFactor = 3,
                                                               .maxRefreshRate = 60,
                                                               .supportedCodecs = {VideoCodecType::h264High},
                                                               .supportsControlAEAD = true}});
    ASSERT_TRUE(connected) << connected.error() << host.errorOutput();
    auto& phone = connected->control;
    auto& media = connected->media;
    const auto& crypto = *phone.sessionCrypto();
    StreamConfig config = connected->welcome.negotiatedConfig;
    config.mode = CaptureMode::physicalDisplay;
    config.codec = VideoCodecType::h264High;
    config.fps = 30;
    ASSERT_TRUE(phone.send(ControlMessage::StartStream{.config = config}));
    ASSERT_TRUE(phone.receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout)) << host.errorOutput();

    // The session also pushes window lists on its own, after clicks and app
    // changes: what waits is read first, so the answer is no older than the
    // request.
    const auto windowList = [&phone]() -> std::vector<WindowInfo> {
        while (phone.receive(1ms)) {}
        if (!phone.send(ControlMessage::RequestWindowList{})) return {};
        auto list = phone.receiveCase<ControlMessage::WindowList>(10s);
        return list ? list->windows : std::vector<WindowInfo>{};
    };
    // Asks again until a list satisfies `holds`, for up to 5 s: an action's
    // effect may land after a list pushed meanwhile.
    const auto listUntil = [&windowList](const auto& holds) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            if (holds(windowList())) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(100ms);
        }
    };

    // The front app's menu bar, and its New Window item pressed.
    ASSERT_TRUE(phone.send(ControlMessage::RequestMenuBar{}));
    const auto tree = phone.receiveCase<ControlMessage::MenuBarTree>(10s);
    ASSERT_TRUE(tree) << host.errorOutput();
    EXPECT_EQ(tree->appName, "Safari");
    EXPECT_EQ(tree->bundleID, "com.apple.Safari");
    const auto* newWindow = findTitled(tree->menus, "New Window");
    ASSERT_TRUE(newWindow);
    EXPECT_EQ(newWindow->shortcut, "⌘N");
    const size_t safariBefore = countOf(windowList(), "com.apple.Safari");
    ASSERT_TRUE(
        phone.send(ControlMessage::InvokeMenuItem{.bundleID = "com.apple.Safari", .menuPathID = newWindow->id}));
    EXPECT_TRUE(
        listUntil([&](const auto& windows) { return countOf(windows, "com.apple.Safari") == safariBefore + 1; }));

    // Closing a window: the list pushed after it no longer has it.
    ASSERT_TRUE(windowNumbered(windowList(), notesWindow));
    ASSERT_TRUE(phone.send(ControlMessage::CloseAppWindow{.bundleID = "com.apple.Notes", .windowID = notesWindow}));
    // A list pushed after the close no longer has it (an earlier push may come first).
    bool pushedWithout = false;
    for (const auto end = std::chrono::steady_clock::now() + 5s;
         !pushedWithout && std::chrono::steady_clock::now() < end;) {
        const auto pushed = phone.receiveCase<ControlMessage::WindowList>(1s);
        pushedWithout = pushed && !windowNumbered(pushed->windows, notesWindow);
    }
    EXPECT_TRUE(pushedWithout) << host.errorOutput();

    // Live manipulation of the front window.
    const auto before = windowList();
    ASSERT_TRUE(phone.send(ControlMessage::BeginWindowManipulation{.requestID = 7}));
    const auto state = phone.receiveCase<ControlMessage::WindowManipulationState>(10s);
    ASSERT_TRUE(state) << host.errorOutput();
    EXPECT_EQ(state->status.requestID, 7u);
    ASSERT_TRUE(state->status.ok) << state->status.error.value_or("");
    EXPECT_GT(state->status.width, 0);
    EXPECT_GT(state->status.screenWidth, 0);
    EXPECT_GT(state->status.screenHeight, 0);
    const WindowInfo* front = nullptr;
    for (const auto& window : before) {
        if (window.width == state->status.width && window.height == state->status.height) front = &window;
    }
    ASSERT_TRUE(front);
    const uint32_t moved = front->windowID;
    const double startX = front->frameX, startY = front->frameY;
    ASSERT_TRUE(media.sendInput(ports.media, crypto, InputEvent::windowDragScale(40, 30, 1)));
    std::this_thread::sleep_for(500ms);
    const auto after = windowList();
    const auto* movedWindow = windowNumbered(after, moved);
    ASSERT_TRUE(movedWindow);
    EXPECT_EQ(movedWindow->frameX, startX + 40);
    EXPECT_EQ(movedWindow->frameY, startY + 30);
    ASSERT_TRUE(phone.send(ControlMessage::EndWindowManipulation{}));

    // Command-W by quick action closes the front app's front window.
    const size_t safariNow = countOf(after, "com.apple.Safari");
    ASSERT_TRUE(media.sendInput(ports.media, crypto, InputEvent::quickAction(QuickMacAction::closeWindow)));
    EXPECT_TRUE(listUntil([&](const auto& windows) { return countOf(windows, "com.apple.Safari") == safariNow - 1; }));
    EXPECT_EQ(host.signalAndWait(SIGTERM, 5s), 0) << host.errorOutput();
}

}  // namespace
}  // namespace window_actions_e2e_test
}  // namespace orvane
