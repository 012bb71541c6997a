#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/workspace/FocusStatePolicy.h"
#include "host/workspace/SessionWorkspace.h"
#include "tests/host/workspace/support/WorkspaceRig.h"

namespace orvane::testing {
namespace focus_state_test {
namespace {

using namespace std::chrono_literals;
using P = FocusStatePolicy;

// ---- the pure rules ------------------------------------------------------------------------

TEST(FocusStatePolicyTest, RegionPrefersAUsableViewportThenTheConfiguredDisplayThenTheMain) {
    const Rect main{0, 0, 1920, 1080}, external{1920, 0, 2560, 1440};
    struct Case {
        const char* name;
        CaptureMode mode;
        std::optional<DisplayRect> viewport;
        std::optional<Rect> configured;
        Rect expected;
    };
    const Case cases[] = {
        {"virtual viewport",
         CaptureMode::virtualDisplay,
         DisplayRect{1920, 0, 800, 600},
         external,
         {1920, 0, 800, 600}},
        {"app stage viewport", CaptureMode::appStage, DisplayRect{10, 20, 100, 100}, std::nullopt, {10, 20, 100, 100}},
        {"viewport 99 wide", CaptureMode::virtualDisplay, DisplayRect{0, 0, 99, 600}, external, external},
        {"viewport 99 high, no display", CaptureMode::appStage, DisplayRect{0, 0, 600, 99}, std::nullopt, main},
        {"viewport of another mode", CaptureMode::physicalDisplay, DisplayRect{0, 0, 800, 600}, external, external},
        {"display under 100", CaptureMode::physicalDisplay, std::nullopt, Rect{0, 0, 1920, 80}, main},
        {"nothing configured", CaptureMode::virtualMirror, std::nullopt, std::nullopt, main},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P::streamRegion(c.mode, c.viewport, c.configured, main), c.expected);
    }
}

TEST(FocusStatePolicyTest, WindowsCountOnlyWhenEveryRuleHolds) {
    const Rect region{0, 0, 1000, 1000};
    const std::map<int32_t, RunningApplication> running = {
        {10, {.pid = 10, .bundleIdentifier = "com.example.A", .localizedName = "A"}},
        {11, {.pid = 11, .bundleIdentifier = "com.example.B", .localizedName = "B"}},
        {12, {.pid = 12, .bundleIdentifier = "", .localizedName = "NoBundle"}},
        {13, {.pid = 13, .bundleIdentifier = "com.apple.dock", .localizedName = "Dock"}},
        {14, {.pid = 14, .bundleIdentifier = "com.apple.DOCK", .localizedName = "Shouty"}},
        {15,
         {.pid = 15,
          .bundleIdentifier = "com.example.Hidden",
          .localizedName = "H",
          .activationPolicy = ActivationPolicy::prohibited}},
        {16,
         {.pid = 16,
          .bundleIdentifier = "com.example.Agent",
          .localizedName = "Agent",
          .activationPolicy = ActivationPolicy::accessory}},
    };
    const auto lookup = [&](int32_t pid) -> std::optional<RunningApplication> {
        const auto found = running.find(pid);
        return found == running.end() ? std::nullopt : std::optional(found->second);
    };
    const auto window = [](int32_t pid, Rect bounds) {
        return WindowListEntry{.layer = 0, .ownerPid = pid, .bounds = bounds, .alpha = 1.0, .isOnScreen = true};
    };
    const Rect normal{100, 100, 400, 300};
    struct Case {
        const char* name;
        WindowListEntry entry;
        bool counts;
    };
    auto with = [&](auto change) {
        auto entry = window(10, normal);
        change(entry);
        return entry;
    };
    const Case cases[] = {
        {"plain window", window(10, normal), true},
        {"layer 3", with([](auto& e) { e.layer = 3; }), false},
        {"no layer", with([](auto& e) { e.layer.reset(); }), false},
        {"alpha 0.05", with([](auto& e) { e.alpha = 0.05; }), false},
        {"alpha 0.06", with([](auto& e) { e.alpha = 0.06; }), true},
        {"no alpha", with([](auto& e) { e.alpha.reset(); }), false},
        {"no bounds", with([](auto& e) { e.bounds.reset(); }), false},
        {"200 x 160", window(10, {100, 100, 200, 160}), true},
        {"199 wide", window(10, {100, 100, 199, 300}), false},
        {"159 high", window(10, {100, 100, 300, 159}), false},
        {"overlap 79 wide", window(10, {921, 100, 200, 160}), false},
        {"overlap 80 wide", window(10, {920, 100, 200, 160}), true},
        {"overlap 79 high", window(10, {100, 921, 300, 200}), false},
        {"outside", window(10, {1200, 100, 400, 300}), false},
        {"owner 0", window(0, normal), false},
        {"no owner", with([](auto& e) { e.ownerPid.reset(); }), false},
        {"no running app", window(99, normal), false},
        {"empty bundle ID", window(12, normal), false},
        {"excluded bundle", window(13, normal), false},
        {"excluded only when spelled exactly", window(14, normal), true},
        {"prohibited policy", window(15, normal), false},
        {"accessory policy", window(16, normal), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P::visibleApps({c.entry}, region, lookup).size(), c.counts ? 1u : 0u);
    }

    // An app is listed once, where its frontmost window stands.
    const auto apps = P::visibleApps({window(11, normal), window(10, normal), window(11, normal), window(10, normal)},
                                     region, lookup);
    EXPECT_EQ(apps, (std::vector<VisibleStreamApp>{{"com.example.B", "B", 11}, {"com.example.A", "A", 10}}));
}

TEST(FocusStatePolicyTest, AppNameFallsBackToTheOwnerNameThenTheBundleID) {
    struct Case {
        std::optional<std::string> localized;
        std::optional<std::string> owner;
        std::string expected;
    };
    const Case cases[] = {
        {"  Mail\n", "Owner", "Mail"},         {std::nullopt, " Owner ", "Owner"},
        {"", std::nullopt, "com.example.app"}, {std::nullopt, std::nullopt, "com.example.app"},
        {" \n\t", "Owner", "com.example.app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(P::appName(c.localized, c.owner, "com.example.app"), c.expected);
    }
}

TEST(FocusStatePolicyTest, TheStateNamesAVisibleAppOrTheDesktop) {
    const FocusedElementState field{.isEditableText = true,
                                    .role = "AXTextField",
                                    .appBundleID = "com.example.A",
                                    .appName = "A",
                                    .placeholderOrTitle = "Search"};
    const FocusedElementState utility{.role = "AXButton", .appBundleID = "com.example.MenuBar", .appName = "Util"};
    const std::vector<VisibleStreamApp> apps{{"com.example.B", "B", 11}, {"com.example.A", "A", 10}};
    const auto windowOfB = FocusedElementState{
        .isEditableText = false, .role = "AXWindow", .appBundleID = "com.example.B", .appName = "B"};
    const auto desktop = FocusedElementState{
        .isEditableText = false, .role = "AXApplication", .appBundleID = "com.apple.finder", .appName = "桌面"};
    const auto noApp =
        FocusedElementState{.isEditableText = false, .role = "AXApplication", .appBundleID = "", .appName = ""};
    const std::optional<std::string> finder = "com.apple.finder";
    struct Case {
        const char* name;
        std::optional<FocusedElementState> inspected;
        std::vector<VisibleStreamApp> apps;
        std::optional<std::string> desktopApp;
        FocusedElementState expected;
    };
    const Case cases[] = {
        {"visible app's element", field, apps, finder, field},
        {"app without a visible window", utility, apps, finder, windowOfB},
        {"no bundle ID", FocusedElementState{.role = "AXWindow", .appBundleID = "", .appName = "A"}, apps, finder,
         windowOfB},
        {"nothing inspected", std::nullopt, apps, finder, windowOfB},
        {"no visible app", field, {}, finder, desktop},
        {"nothing at all", std::nullopt, {}, finder, desktop},
        {"a desktop of no app, app visible", std::nullopt, apps, std::nullopt, windowOfB},
        {"a desktop of no app", field, {}, std::nullopt, noApp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P::chooseState(c.inspected, c.apps, c.desktopApp), c.expected);
    }
}

TEST(FocusStatePolicyTest, OnlyThePlaceholderOrTitleIsIgnoredInTheComparison) {
    const FocusedElementState last{.isEditableText = true,
                                   .role = "AXTextField",
                                   .appBundleID = "com.example.A",
                                   .appName = "A",
                                   .selectedText = std::nullopt,
                                   .placeholderOrTitle = "Search"};
    struct Case {
        const char* name;
        void (*change)(FocusedElementState&);
        bool same;
    };
    const Case cases[] = {
        {"placeholder", [](FocusedElementState& s) { s.placeholderOrTitle = "Find"; }, true},
        {"placeholder gone", [](FocusedElementState& s) { s.placeholderOrTitle.reset(); }, true},
        {"editable", [](FocusedElementState& s) { s.isEditableText = false; }, false},
        {"role", [](FocusedElementState& s) { s.role = "AXTextArea"; }, false},
        {"bundle", [](FocusedElementState& s) { s.appBundleID = "com.example.B"; }, false},
        {"name", [](FocusedElementState& s) { s.appName = "A2"; }, false},
        {"empty selection", [](FocusedElementState& s) { s.selectedText = ""; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto next = last;
        c.change(next);
        EXPECT_EQ(P::sameForClient(last, next), c.same);
    }
}

TEST(FocusStatePolicyTest, TheExpectedAppIsTheFrontOneWhenVisible) {
    const std::vector<VisibleStreamApp> apps{{"com.example.B", "B", 11}, {"com.example.A", "A", 10}};
    struct Case {
        std::string front;
        std::vector<VisibleStreamApp> apps;
        std::optional<std::string> desktopApp;
        std::string expected;
    };
    const Case cases[] = {
        {"com.example.A", apps, "com.apple.finder", "com.example.A"},
        {"com.example.Menu", apps, "com.apple.finder", "com.example.B"},
        {"", apps, std::nullopt, "com.example.B"},
        {"com.example.A", {}, "com.apple.finder", "com.apple.finder"},
        {"com.example.A", {}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.front);
        EXPECT_EQ(P::expectedFocusApp(c.front, c.apps, c.desktopApp), c.expected);
    }
}

// ---- probes on the simulated desktop -------------------------------------------------------

constexpr Point inNotes{150, 150};

struct FocusRig : WorkspaceRig {
    // The focus states sent since `from`, with their times relative to it.
    std::vector<std::pair<std::chrono::milliseconds, FocusedElementState>> focusSent(std::chrono::milliseconds from) {
        std::vector<std::pair<std::chrono::milliseconds, FocusedElementState>> out;
        for (const auto& one : sent()) {
            const auto* focus = one.message.get<ControlMessage::FocusStateChanged>();
            if (focus && one.at >= from) out.emplace_back(one.at - from, focus->state);
        }
        return out;
    }
    std::vector<std::chrono::milliseconds> focusTimes(std::chrono::milliseconds from) {
        std::vector<std::chrono::milliseconds> times;
        for (const auto& [at, state] : focusSent(from)) times.push_back(at);
        return times;
    }
    // Notes' front window focuses this element.
    void focusInNotes(std::vector<std::pair<std::string, SceneAttributeValue>> attributes,
                      std::string role = "AXTextField") {
        desktop.model->updateApp(notesPid, [&](SceneApp& app) {
            app.focusPath = {SceneElement{
                .role = std::move(role), .attributes = std::move(attributes), .settableAttributes = {"AXValue"}}};
        });
    }
    // One probe pair asked for and run out; the first state is on record.
    void prime() {
        workspace->requestFocusProbes(true, std::nullopt, 0ms, 0ms);
        runtime.advance(1s);
    }
    void onSemanticQueue(std::function<void()> work) {
        workspacePort->semanticQueue()->async(std::move(work));
        runtime.runUntilIdle();
    }
};

TEST(FocusStateTest, ASecondClickReplacesTheFirstClicksSettleProbe) {
    FocusRig rig;
    const auto t0 = rig.now();
    rig.workspace->handlePointerClickCompleted(1, inNotes);
    rig.runtime.advance(100ms);
    rig.workspace->handlePointerClickCompleted(1, inNotes);
    rig.runtime.advance(20ms);
    rig.focusInNotes({{"AXPlaceholderValue", std::string("Title")}}, "AXTextField");
    rig.runtime.advance(50ms);  // 170 ms: the first click's settle probe would see this at 180 ms
    rig.focusInNotes({}, "AXTextArea");
    rig.runtime.advance(500ms);
    EXPECT_EQ(rig.focusTimes(t0), (std::vector<std::chrono::milliseconds>{55ms, 155ms, 280ms}));
    const auto sent = rig.focusSent(t0);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].second.appBundleID, "com.apple.Notes");
    EXPECT_EQ(sent[1].second.role, "AXTextField");
    EXPECT_EQ(sent[2].second.role, "AXTextArea");
}

TEST(FocusStateTest, ADoubleClicksFastProbeSendsEvenWhenNothingChanged) {
    struct Case {
        uint8_t clickCount;
        std::optional<Point> point;
        std::vector<std::chrono::milliseconds> expected;
    };
    const Case cases[] = {
        {1, inNotes, {}},
        {2, inNotes, {55ms}},
        {3, inNotes, {55ms}},
        {0, std::nullopt, {}},  // typed text: probes, unforced
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.clickCount));
        FocusRig rig;
        rig.prime();
        const auto t0 = rig.now();
        rig.workspace->handlePointerClickCompleted(c.clickCount, c.point);
        rig.runtime.advance(1s);
        EXPECT_EQ(rig.focusTimes(t0), c.expected);
    }
}

TEST(FocusStateTest, APlaceholderChangeAloneIsNotSent) {
    FocusRig rig;
    rig.focusInNotes({{"AXPlaceholderValue", std::string("Search")}});
    rig.prime();
    ASSERT_EQ(rig.focusSent(0ms).size(), 1u);
    ASSERT_EQ(rig.focusSent(0ms)[0].second.placeholderOrTitle, "Search");

    auto t0 = rig.now();
    rig.focusInNotes({{"AXPlaceholderValue", std::string("Find")}});
    rig.workspace->handlePointerClickCompleted(1, std::nullopt);
    rig.runtime.advance(1s);
    EXPECT_TRUE(rig.focusSent(t0).empty());

    t0 = rig.now();
    rig.focusInNotes({{"AXPlaceholderValue", std::string("Find")}}, "AXTextArea");
    rig.workspace->handlePointerClickCompleted(1, std::nullopt);
    rig.runtime.advance(1s);
    const auto sent = rig.focusSent(t0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 55ms);
    EXPECT_EQ(sent[0].second.placeholderOrTitle, "Find");
}

TEST(FocusStateTest, TheStreamedRegionDecidesWhichAppTheStateNames) {
    // Notes is in front everywhere; Mail alone reaches into x ≥ 1000.
    struct Case {
        const char* name;
        CaptureMode mode;
        std::optional<DisplayRect> viewport;
        std::optional<uint32_t> displayID;
        std::string bundleID, appName, role;
    };
    const Case cases[] = {
        {"nothing visible", CaptureMode::virtualDisplay, DisplayRect{1920, 0, 2560, 1440}, std::nullopt,
         "com.apple.finder", "桌面", "AXApplication"},
        {"only Mail visible", CaptureMode::appStage, DisplayRect{1000, 200, 600, 400}, std::nullopt, "com.apple.mail",
         "Mail", "AXWindow"},
        {"small viewport: configured display", CaptureMode::virtualDisplay, DisplayRect{1000, 200, 60, 400},
         orvane::test::externalID, "com.apple.finder", "桌面", "AXApplication"},
        {"small viewport: main display", CaptureMode::virtualDisplay, DisplayRect{1000, 200, 60, 400}, std::nullopt,
         "com.apple.Notes", "Notes", "AXWindow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FocusRig rig;
        rig.session([&](FakeStreamSessionPort::Session& s) {
            s.streaming.activeConfig.mode = c.mode;
            s.streaming.activeConfig.displayID = c.displayID;
            s.streaming.activeVirtualViewportBounds = c.viewport;
        });
        rig.prime();
        const auto sent = rig.focusSent(0ms);
        ASSERT_EQ(sent.size(), 1u);  // the settle probe finds it unchanged
        EXPECT_EQ(sent[0].second.appBundleID, c.bundleID);
        EXPECT_EQ(sent[0].second.appName, c.appName);
        EXPECT_EQ(sent[0].second.role, c.role);
        EXPECT_FALSE(sent[0].second.isEditableText);
    }
}

TEST(FocusStateTest, TheFrontmostCheckProbesOnlyWhenTheExpectedAppDiffers) {
    FocusRig rig;
    rig.prime();
    ASSERT_EQ(rig.focusSent(0ms).size(), 1u);
    ASSERT_EQ(rig.focusSent(0ms)[0].second.appBundleID, "com.apple.Notes");
    const auto reconcile = [&] {
        const auto before = rig.focusSent(0ms).size();
        rig.onSemanticQueue([&] { rig.workspace->reconcileFocusWithFrontmostApp(); });
        const auto after = rig.focusSent(0ms);
        return after.size() > before ? std::optional(after.back().second.appBundleID) : std::nullopt;
    };
    EXPECT_EQ(reconcile(), std::nullopt);
    rig.desktop.model->activateApp(mailPid, false);
    EXPECT_EQ(reconcile(), "com.apple.mail");
    EXPECT_EQ(reconcile(), std::nullopt);

    // Only Mail in the region and Notes in front: Mail is expected, and
    // already named.
    rig.session([](FakeStreamSessionPort::Session& s) {
        s.streaming.activeConfig.mode = CaptureMode::appStage;
        s.streaming.activeVirtualViewportBounds = DisplayRect{1000, 200, 600, 400};
    });
    rig.desktop.model->activateApp(notesPid, false);
    EXPECT_EQ(reconcile(), std::nullopt);
}

TEST(FocusStateTest, NothingIsProbedOnceTheSessionIsNotLive) {
    FocusRig rig;
    rig.workspace->handlePointerClickCompleted(2, inNotes);
    rig.session([](FakeStreamSessionPort::Session& s) { s.isDisplaced = true; });
    rig.runtime.advance(1s);
    rig.workspace->requestFocusProbes(true, std::nullopt, 10ms, 20ms);
    rig.runtime.advance(1s);
    EXPECT_TRUE(rig.focusSent(0ms).empty());
}

}  // namespace
}  // namespace focus_state_test
}  // namespace orvane::testing
