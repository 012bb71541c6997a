#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/workspace/SessionWorkspace.h"
#include "tests/host/workspace/support/WorkspaceRig.h"

namespace orvane::testing {
namespace workspace_hooks_test {
namespace {

using namespace std::chrono_literals;

constexpr Point inNotes{150, 150};
constexpr int32_t quickPid = 700;

struct HooksRig : WorkspaceRig {
    HooksRig() {
        runtime.mainQueue()->async([this] { workspace->installWorkspaceObservers(); });
        runtime.runUntilIdle();
    }
    // The list messages and focus states sent since `from`: "windowList(n)",
    // "appCatalog" or "focus", each with its time relative to `from`.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> pushes(std::chrono::milliseconds from) const {
        std::vector<std::pair<std::chrono::milliseconds, std::string>> out;
        for (const auto& one : sent()) {
            if (one.at < from) continue;
            if (const auto* list = one.message.get<ControlMessage::WindowList>()) {
                out.emplace_back(one.at - from, "windowList(" + std::to_string(list->windows.size()) + ")");
            } else if (one.message.get<ControlMessage::AppCatalog>()) {
                out.emplace_back(one.at - from, "appCatalog");
            } else if (one.message.get<ControlMessage::FocusStateChanged>()) {
                out.emplace_back(one.at - from, "focus");
            } else if (one.message.get<ControlMessage::WindowRailSnapshot>()) {
                out.emplace_back(one.at - from, "rail");
            }
        }
        return out;
    }
    std::vector<std::chrono::milliseconds> windowListTimes(std::chrono::milliseconds from) const {
        std::vector<std::chrono::milliseconds> times;
        for (const auto& [at, what] : pushes(from)) {
            if (what.starts_with("windowList")) times.push_back(at);
        }
        return times;
    }
    // Settles what the rig's start asked for, and records a first focus state.
    std::chrono::milliseconds settled() {
        workspace->requestFocusProbes(true, std::nullopt, 0ms, 0ms);
        runtime.advance(2s);
        return now();
    }
    double interactionUptime() {
        return session([](FakeStreamSessionPort::Session& s) { return s.streaming.lastUserInteractionUptime; });
    }
    void activateMailAfterRailFocus(double seconds) {
        const double now = runtime.clock().uptimeSeconds();
        session([&](FakeStreamSessionPort::Session& s) { s.streaming.lastRailFocusUptime = now - seconds; });
        desktop.model->activateApp(mailPid, false);
    }
    SceneApp quickApp() const {
        return {.pid = quickPid, .bundleID = "org.example.Quick", .name = "Quick", .bundlePath = "/apps/Quick.app"};
    }
};

using Pushes = std::vector<std::pair<std::chrono::milliseconds, std::string>>;

TEST(WorkspaceHooksTest, ABurstOfClicksCostsOneWindowMapAfterTheLast) {
    HooksRig rig;
    const auto t0 = rig.settled();
    for (int i = 0; i < 3; ++i) {
        rig.workspace->handlePointerClickCompleted(1, inNotes);
        rig.runtime.advance(50ms);
    }
    rig.runtime.advance(1s);
    // The last click came at 100 ms.
    EXPECT_EQ(rig.windowListTimes(t0), (std::vector<std::chrono::milliseconds>{340ms}));
}

TEST(WorkspaceHooksTest, APulledWindowReplacesTheClicksPendingMap) {
    HooksRig rig;
    const auto t0 = rig.settled();
    rig.workspace->handlePointerClickCompleted(1, inNotes);
    rig.runtime.advance(10ms);
    rig.workspace->handleWindowPulled();
    rig.runtime.advance(1s);
    EXPECT_EQ(rig.windowListTimes(t0), (std::vector<std::chrono::milliseconds>{130ms}));
    // Notes (two windows), Mail and Pinned; the host's own window is not listed.
    EXPECT_EQ(rig.sentOf<ControlMessage::WindowList>().back().windows.size(), 4u);
}

TEST(WorkspaceHooksTest, EachNotificationAsksForItsProbesAndWindowMap) {
    struct Case {
        const char* name;
        std::function<void(HooksRig&)> post;
        Pushes expected;
    };
    const Case cases[] = {
        {"activation, long after a rail focus",
         [](HooksRig& rig) { rig.desktop.model->activateApp(mailPid, false); },
         {{20ms, "focus"}, {90ms, "rail"}, {140ms, "windowList(4)"}}},
        {"activation, 0.3 s after a rail focus",
         [](HooksRig& rig) { rig.activateMailAfterRailFocus(0.3); },
         {{20ms, "focus"}, {140ms, "windowList(4)"}}},
        {"activation, 0.7 s after a rail focus",
         [](HooksRig& rig) { rig.activateMailAfterRailFocus(0.7); },
         {{20ms, "focus"}, {90ms, "rail"}, {140ms, "windowList(4)"}}},
        // Every window stays on the first space: the empty map is not sent.
        {"space change",
         [](HooksRig& rig) { rig.desktop.model->setActiveSpace(2); },
         {{40ms, "focus"}, {140ms, "rail"}}},
        {"hidden app",
         [](HooksRig& rig) { rig.desktop.model->setAppHidden(mailPid, true); },
         {{30ms, "focus"}, {120ms, "rail"}, {160ms, "windowList(3)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HooksRig rig;
        // A rail client whose rail was pushed: a delayed push sends what changed.
        rig.workspace->ensureWindowRailListener();
        rig.workspace->scheduleWindowRailPush(false, true);
        const auto t0 = rig.settled();
        c.post(rig);
        rig.runtime.advance(1s);
        EXPECT_EQ(rig.pushes(t0), c.expected);
    }
}

TEST(WorkspaceHooksTest, ALaunchAndAQuitCloseTogetherCostOneRefresh) {
    HooksRig rig;
    const auto t0 = rig.settled();
    rig.desktop.model->launchApp(rig.quickApp());
    rig.runtime.advance(300ms);
    rig.desktop.model->terminateApp(quickPid);
    rig.runtime.advance(2s);
    const auto pushes = rig.pushes(t0);
    ASSERT_GE(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].first, 650ms);
    EXPECT_TRUE(pushes[0].second.starts_with("windowList"));
    EXPECT_EQ(pushes[1].second, "appCatalog");
    // Then a forced probe 25 ms after the refresh asks for it; nothing else.
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[2].second, "focus");
    EXPECT_EQ(pushes[2].first - pushes[1].first, 25ms);
}

TEST(WorkspaceHooksTest, AFailedFullListingSendsAnEmptyListThenTheApps) {
    HooksRig rig;
    const auto t0 = rig.settled();
    rig.screenCapture->hooks().failNextContentQuery({CaptureStreamError::userDeclined, "declined"});
    rig.workspace->scheduleCatalogRefresh();
    rig.runtime.advance(2s);
    const auto pushes = rig.pushes(t0);
    ASSERT_GE(pushes.size(), 2u);
    EXPECT_EQ(pushes[0], (std::pair{350ms, std::string("windowList(0)")}));
    EXPECT_EQ(pushes[1].second, "appCatalog");
}

// An app catalog whose app lists wait until the test lets them go.
struct HeldAppsCatalog final : AppCatalogInterface {
    std::vector<std::function<void()>> held;
    bool preferNewWindowOnVirtualStage() const override { return false; }
    void setPreferNewWindowOnVirtualStage(bool) override {}
    void notePhysicalHostActivity() override {}
    void fetchApps(std::vector<WindowInfo>, std::function<void(std::vector<MacAppInfo>)> done) override {
        held.push_back([done] { done({MacAppInfo{.bundleID = "com.apple.Notes", .name = "Notes"}}); });
    }
    void moveExistingWindowToVirtualDisplay(MoveWindowRequest, std::function<void(bool)> done) override { done(false); }
    void captureVirtualWorkspaceSnapshot(const DisplayRect&) override {}
    void restoreMovedWindows(const RestoreMovedWindowsOptions&) override {}
    void capturePhysicalMirrorWindowSnapshotIfNeeded() override {}
    void restorePhysicalMirrorWindowSnapshot() override {}
    void rescueOffscreenWindows(std::optional<uint32_t>) override {}
    void clearSuspendedVirtualWorkspace() override {}
};

TEST(WorkspaceHooksTest, ASessionDisplacedWhileTheAppsAreListedGetsNoCatalog) {
    for (const bool displaced : {false, true}) {
        SCOPED_TRACE(displaced);
        HooksRig rig;
        auto apps = std::make_shared<HeldAppsCatalog>();
        auto workspace =
            SessionWorkspace::create(rig.workspacePort, rig.controller,
                                     {.virtualDisplayManager = rig.manager,
                                      .windowCatalog = rig.windowCatalog,
                                      .appCatalog = apps,
                                      .physicalMouseFence = rig.port->services().physicalMouseFence,
                                      .windowRail = rig.rail,
                                      .workspace = rig.desktop.workspace,
                                      .windowServer = rig.desktop.windowServer,
                                      .displayBounds = windowServerDisplayBounds(rig.desktop.windowServer)});
        const auto t0 = rig.settled();
        workspace->scheduleCatalogRefresh();
        rig.runtime.advance(1s);
        ASSERT_EQ(rig.windowListTimes(t0), (std::vector<std::chrono::milliseconds>{350ms}));
        ASSERT_EQ(apps->held.size(), 1u);
        rig.session([&](FakeStreamSessionPort::Session& s) { s.isDisplaced = displaced; });
        apps->held.front()();
        rig.runtime.advance(1s);
        EXPECT_EQ(rig.sentOf<ControlMessage::AppCatalog>().size(), displaced ? 0u : 1u);
    }
}

TEST(WorkspaceHooksTest, TheIsolatedSeatGetsNoWindowMapButItsRefreshes) {
    HooksRig rig;
    rig.session([](FakeStreamSessionPort::Session& s) { s.streaming.activeConfig.mode = CaptureMode::isolatedSeat; });
    const auto t0 = rig.settled();
    rig.workspace->handlePointerClickCompleted(1, inNotes);
    rig.workspace->handleWindowPulled();
    rig.desktop.model->activateApp(mailPid, false);
    rig.runtime.advance(1s);
    EXPECT_TRUE(rig.windowListTimes(t0).empty());

    const auto t1 = rig.now();
    rig.desktop.model->launchApp(rig.quickApp());
    rig.runtime.advance(1s);
    EXPECT_EQ(rig.windowListTimes(t1), (std::vector<std::chrono::milliseconds>{350ms}));
}

TEST(WorkspaceHooksTest, ObserversInstalledTwiceAreRemovedAsOneSet) {
    HooksRig rig;
    rig.runtime.mainQueue()->async([&] { rig.workspace->installWorkspaceObservers(); });
    rig.runtime.runUntilIdle();
    const auto t0 = rig.settled();
    rig.workspace->removeWorkspaceObservers();
    rig.desktop.model->activateApp(mailPid, false);
    rig.desktop.model->launchApp(rig.quickApp());
    rig.runtime.advance(2s);
    EXPECT_TRUE(rig.pushes(t0).empty());
}

TEST(WorkspaceHooksTest, AClickOrAPhysicalMoveIsStampedEvenWhenTheSessionIsNotLive) {
    struct Case {
        const char* name;
        bool live;
        void (*act)(SessionWorkspace&);
    };
    const Case cases[] = {
        {"click, live", true, [](SessionWorkspace& w) { w.handlePointerClickCompleted(1, inNotes); }},
        {"click, displaced", false, [](SessionWorkspace& w) { w.handlePointerClickCompleted(1, inNotes); }},
        {"physical mouse, live", true, [](SessionWorkspace& w) { w.handlePhysicalMouseActivity(); }},
        {"physical mouse, displaced", false, [](SessionWorkspace& w) { w.handlePhysicalMouseActivity(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HooksRig rig;
        const auto t0 = rig.settled();
        rig.session([&](FakeStreamSessionPort::Session& s) { s.isDisplaced = !c.live; });
        c.act(*rig.workspace);
        EXPECT_DOUBLE_EQ(rig.interactionUptime(), rig.runtime.clock().uptimeSeconds());
        rig.runtime.advance(1s);
        const bool click = std::string_view(c.name).starts_with("click");
        EXPECT_EQ(rig.windowListTimes(t0).size(), c.live && click ? 1u : 0u);
    }
}

}  // namespace
}  // namespace workspace_hooks_test
}  // namespace orvane::testing
