#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/workspace/RailPushPolicy.h"
#include "tests/host/workspace/support/WorkspaceRig.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using RailMessage = ControlMessage::WindowRailSnapshot;

OVRailWindowItem railItem(std::string id, std::string bundleID, std::string title, int32_t pid = 1) {
    return {.id = std::move(id),
            .windowNumber = 10,
            .pid = pid,
            .appName = "App",
            .bundleID = std::move(bundleID),
            .title = std::move(title),
            .frame = {0, 0, 400, 300},
            .isOnScreen = true};
}

OVRailSnapshot twoWindows() {
    return {.items = {railItem("wid:41", "com.apple.mail", "Inbox"), railItem("wid:7", "com.apple.Notes", "")},
            .activeIndex = 1,
            .locked = true};
}

size_t iconCount(const WindowRailSnapshot& snapshot) {
    return std::ranges::count_if(snapshot.entries, [](const auto& entry) { return entry.iconPNG.has_value(); });
}

// --- The pure policy.

TEST(RailPushPolicyTest, SignatureCarriesIdsBundlesTitlesActiveIndexAndLock) {
    EXPECT_EQ(RailPushPolicy::signature({}), "#0#0");
    EXPECT_EQ(RailPushPolicy::signature(twoWindows()), "wid:41|com.apple.mail|Inbox;wid:7|com.apple.Notes|#1#1");

    struct Case {
        const char* change;
        void (*apply)(OVRailSnapshot&);
        bool changesSignature;
    };
    const Case cases[] = {
        {"appName", [](OVRailSnapshot& s) { s.items[0].appName = "Post"; }, false},
        {"pid", [](OVRailSnapshot& s) { s.items[0].pid = 99; }, false},
        {"frame", [](OVRailSnapshot& s) { s.items[0].frame.x = 50; }, false},
        {"windowNumber", [](OVRailSnapshot& s) { s.items[0].windowNumber = 42; }, false},
        {"isOnScreen", [](OVRailSnapshot& s) { s.items[0].isOnScreen = false; }, false},
        {"id", [](OVRailSnapshot& s) { s.items[0].id = "wid:43"; }, true},
        {"bundleID", [](OVRailSnapshot& s) { s.items[0].bundleID = "com.other"; }, true},
        {"title", [](OVRailSnapshot& s) { s.items[1].title = "Draft"; }, true},
        {"order", [](OVRailSnapshot& s) { std::swap(s.items[0], s.items[1]); }, true},
        {"activeIndex", [](OVRailSnapshot& s) { s.activeIndex = 0; }, true},
        {"locked", [](OVRailSnapshot& s) { s.locked = false; }, true},
    };
    const auto base = RailPushPolicy::signature(twoWindows());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        auto changed = twoWindows();
        c.apply(changed);
        EXPECT_EQ(RailPushPolicy::signature(changed) != base, c.changesSignature);
    }
}

TEST(RailPushPolicyTest, DecisionSendsNewOrForcedSnapshotsAndAsksEachMissingIconOnce) {
    const OVRailSnapshot rail{.items = {railItem("wid:1", "com.a", "A", 11), railItem("wid:2", "com.a", "A2", 11),
                                        railItem("wid:3", "", "no bundle"), railItem("wid:4", "com.b", "B", 12),
                                        railItem("wid:5", "com.c", "C", 13), railItem("wid:6", "com.d", "D", 14),
                                        railItem("wid:7", "com.e", "E", 15)}};
    const auto signature = RailPushPolicy::signature(rail);
    // com.b was sent, com.c is on its way, com.d failed until 130 s and com.e
    // until 90 s; the decision is at 100 s.
    const auto book = [&](std::string lastSignature) {
        return RailPushBook{.pushGeneration = 5,
                            .lastPushedSignature = std::move(lastSignature),
                            .sentIconBundleIDs = {"com.b"},
                            .inFlightIconBundleIDs = {"com.c"},
                            .failedIconUntil = {{"com.d", 130.0}, {"com.e", 90.0}}};
    };
    const std::vector<RailIconRequest> wanted{{"com.a", 11}, {"com.e", 15}};

    struct Case {
        const char* name;
        std::string lastSignature;
        bool force;
        RailPushDecision expected;
    };
    const Case cases[] = {
        {"unchanged, unforced", signature, false, {.shouldSend = false, .generation = 5}},
        {"unchanged, forced", signature, true, {.shouldSend = true, .generation = 6, .iconRequests = wanted}},
        {"changed", "older", false, {.shouldSend = true, .generation = 6, .iconRequests = wanted}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = book(c.lastSignature);
        EXPECT_EQ(RailPushPolicy::decide(state, rail, signature, 100.0, c.force), c.expected);
        EXPECT_EQ(state.lastPushedSignature, signature);
        if (c.expected.shouldSend) {
            EXPECT_EQ(state.lastPushedSnapshot, rail);
            EXPECT_EQ(state.inFlightIconBundleIDs, (std::set<std::string>{"com.a", "com.c", "com.e"}));
            // In flight now: the next decision asks for nothing.
            EXPECT_TRUE(RailPushPolicy::decide(state, rail, signature, 100.0, true).iconRequests.empty());
        } else {
            EXPECT_FALSE(state.lastPushedSnapshot);
        }
    }
}

TEST(RailPushPolicyTest, TickAsksOnFingerprintChangeAndEveryFourthTick) {
    struct Case {
        uint64_t previous, fingerprint, counter;
        bool asks;
    };
    const Case cases[] = {
        {0, 77, 1, true},   {77, 77, 2, false}, {77, 77, 3, false}, {77, 77, 4, true},   {77, 78, 5, true},
        {78, 78, 7, false}, {78, 78, 8, true},  {78, 78, 12, true}, {78, 78, 13, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        EXPECT_EQ(RailPushPolicy::tickAsksPush(c.previous, c.fingerprint, c.counter), c.asks);
    }
}

TEST(RailPushPolicyTest, WireSnapshotClampsWindowNumbersAndPutsIconsOnEachAppsFirstEntry) {
    OVRailSnapshot rail{.items = {railItem("pid:3:main", "com.a", "A"), railItem("wid:2", "com.b", "B"),
                                  railItem("wid:5", "com.a", "A2")},
                        .activeIndex = 2,
                        .locked = true};
    rail.items[0].windowNumber = -4;
    const Bytes png{0x89, 0x50};
    const auto wire = RailPushPolicy::wireSnapshot(rail, {{"com.a", png}});
    ASSERT_EQ(wire.entries.size(), 3u);
    EXPECT_EQ(wire.entries[0].windowNumber, 0u);
    EXPECT_EQ(wire.entries[1].windowNumber, 10u);
    EXPECT_EQ(wire.entries[0].iconPNG, png);
    EXPECT_FALSE(wire.entries[1].iconPNG);
    EXPECT_FALSE(wire.entries[2].iconPNG);
    EXPECT_EQ(wire.entries[2].appName, "App");
    EXPECT_EQ(wire.activeIndex, 2);
    EXPECT_TRUE(wire.locked);
}

// --- The workspace on the simulated desktop.

// The client asked for the rail (the dispatcher's two calls, forced).
void requestRail(WorkspaceRig& rig) {
    rig.workspace->ensureWindowRailListener();
    rig.workspace->scheduleWindowRailPush(false, true);
}

// When rail snapshots were sent; with `followUps` false only those without
// icons (the simulated catalog draws an icon in no time, so a push's
// follow-up leaves at the same instant).
std::vector<std::chrono::milliseconds> railTimes(const WorkspaceRig& rig, bool followUps = true) {
    std::vector<std::chrono::milliseconds> times;
    for (const auto& sent : rig.sent()) {
        const auto* rail = sent.message.get<RailMessage>();
        if (rail && (followUps || iconCount(rail->snapshot) == 0)) times.push_back(sent.at);
    }
    return times;
}

TEST(RailPushTest, SyncTicksLookOnTheFirstTickAndEveryFourthWhileTheDesktopHoldsStill) {
    WorkspaceRig rig;
    requestRail(rig);
    // A title enters the rail but not the fingerprint: only a tick that asks
    // for a push finds it. Retitled at 1 s, 5 s, 17 s and 33 s.
    for (auto [at, title] : {std::pair{1s, "first"}, {5s, "second"}, {17s, "third"}, {33s, "fourth"}}) {
        rig.runtime.advance(at - rig.now());
        rig.desktop.model->setWindowTitle(mailWindow, title);
    }
    rig.runtime.advance(50s - rig.now());
    EXPECT_EQ(railTimes(rig, false), (std::vector<std::chrono::milliseconds>{0ms, 4000ms, 16000ms, 32000ms, 48000ms}));
}

TEST(RailPushTest, ChangesOutsideTheSignatureAreNotSentUnlessForced) {
    WorkspaceRig rig;
    rig.workspace->ensureWindowRailListener();
    OVRailSnapshot rail{.items = {railItem("wid:41", "", "Inbox")}};
    rig.workspace->pushWindowRail(rail, false);
    rig.runtime.runUntilIdle();
    rail.items[0].appName = "Post";
    rail.items[0].pid = 9;
    rail.items[0].frame.width = 10;
    rail.items[0].windowNumber = -1;
    rail.items[0].isOnScreen = false;
    rig.workspace->pushWindowRail(rail, false);
    rig.runtime.runUntilIdle();
    ASSERT_EQ(rig.sentOf<RailMessage>().size(), 1u);

    rig.workspace->pushWindowRail(rail, true);
    rig.runtime.runUntilIdle();
    const auto sent = rig.sentOf<RailMessage>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].snapshot.entries[0].appName, "Post");
    EXPECT_EQ(sent[1].snapshot.entries[0].windowNumber, 0u);
}

TEST(RailPushTest, OfTwoQuickDecisionsOnlyTheSecondLeaves) {
    WorkspaceRig rig;
    rig.workspace->ensureWindowRailListener();
    auto second = twoWindows();
    second.locked = false;
    for (auto& item : second.items) item.bundleID.clear();
    auto first = second;
    first.activeIndex = 0;
    rig.workspace->pushWindowRail(first, false);
    rig.workspace->pushWindowRail(second, false);
    rig.runtime.runUntilIdle();
    const auto sent = rig.sentOf<RailMessage>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].snapshot, RailPushPolicy::wireSnapshot(second));
}

constexpr int32_t safariPid = 700;

void addSafariWithThreeWindows(WorkspaceRig& rig) {
    rig.desktop.model->launchApp({.pid = safariPid,
                                  .bundleID = "com.apple.Safari",
                                  .name = "Safari",
                                  .bundlePath = "/Applications/Safari.app",
                                  .iconRGB = 0x1E90FF});
    for (uint32_t n = 0; n < 3; ++n) {
        rig.desktop.model->openWindow({.number = 300 + n,
                                       .ownerPid = safariPid,
                                       .bounds = {100.0 + 40 * n, 120.0 + 30 * n, 900, 600},
                                       .title = fmt::format("Safari {}", n + 1)});
    }
}

TEST(RailPushTest, ThreeSafariWindowsCarryOneIconOnTheFirstForTheWholeSession) {
    WorkspaceRig rig;
    addSafariWithThreeWindows(rig);
    requestRail(rig);
    rig.runtime.advance(3s);
    auto sent = rig.sentOf<RailMessage>();
    ASSERT_EQ(sent.size(), 2u) << "the snapshot, then one follow-up with the icons";
    const auto& entries = sent[1].snapshot.entries;
    std::vector<bool> safariIcons;
    for (const auto& entry : entries) {
        if (entry.bundleID == "com.apple.Safari") safariIcons.push_back(entry.iconPNG.has_value());
    }
    EXPECT_EQ(safariIcons, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(sent[0].snapshot.entries.size(), entries.size());
    EXPECT_EQ(iconCount(sent[0].snapshot), 0u);

    rig.workspace->scheduleWindowRailPush(false, true);
    rig.runtime.advance(3s);
    sent = rig.sentOf<RailMessage>();
    ASSERT_EQ(sent.size(), 3u) << "a forced push again, and no icons to follow";
    EXPECT_EQ(iconCount(sent[2].snapshot), 0u);
}

TEST(RailPushTest, FiveNewIconsTravelInBatchesOfTwoOverSingleUdpElseInOne) {
    for (const bool singleUdp : {true, false}) {
        SCOPED_TRACE(singleUdp ? "single UDP" : "other paths");
        WorkspaceRig rig;
        addSafariWithThreeWindows(rig);
        rig.desktop.model->launchApp({.pid = 710, .bundleID = "com.example.Maps", .name = "Maps"});
        rig.desktop.model->openWindow({.number = 310, .ownerPid = 710, .bounds = {60, 80, 700, 500}, .title = "Maps"});
        rig.workspacePort->singleUdp = singleUdp;
        requestRail(rig);
        rig.runtime.advance(3s);

        const auto sent = rig.sentOf<RailMessage>();
        const auto times = railTimes(rig);
        ASSERT_GE(sent.size(), 2u);
        std::set<std::string> apps;
        for (const auto& entry : sent[0].snapshot.entries) apps.insert(entry.bundleID);
        ASSERT_EQ(apps.size(), 5u) << "Notes, Mail, Pinned, Safari and Maps";
        std::vector<size_t> icons;
        for (size_t i = 1; i < sent.size(); ++i) icons.push_back(iconCount(sent[i].snapshot));
        if (singleUdp) {
            EXPECT_EQ(icons, (std::vector<size_t>{2, 2, 1}));
            ASSERT_EQ(times.size(), 4u);
            // The simulated catalog draws in no time: only the pauses show.
            EXPECT_EQ(times, (std::vector<std::chrono::milliseconds>{0ms, 0ms, 140ms, 280ms}));
        } else {
            EXPECT_EQ(icons, (std::vector<size_t>{5}));
        }
    }
}

TEST(RailPushTest, AnIconThatCouldNotBeDrawnIsAskedForAgainOnlyAfter60s) {
    WorkspaceRig rig;
    rig.workspace->ensureWindowRailListener();
    // An app that is not running yet has no icon to draw; it starts at 1 s.
    const OVRailSnapshot rail{.items = {railItem("pid:720:main", "com.example.Late", "Late", 720)}};
    const auto iconsAt = [&](std::chrono::milliseconds at) {
        rig.runtime.advance(at - rig.now());
        rig.workspace->pushWindowRail(rail, true);
        rig.runtime.advance(500ms);
        return iconCount(rig.sentOf<RailMessage>().back().snapshot);
    };
    EXPECT_EQ(iconsAt(0ms), 0u);
    rig.desktop.model->launchApp({.pid = 720, .bundleID = "com.example.Late", .name = "Late"});
    EXPECT_EQ(iconsAt(59'900ms), 0u) << "still backing off";
    EXPECT_EQ(iconsAt(60'000ms), 1u);
}

TEST(RailPushTest, AnIconWhoseAppLeftTheRailBeforeItsFollowUpComesWithTheAppsReturn) {
    WorkspaceRig rig;
    rig.workspace->ensureWindowRailListener();
    const OVRailSnapshot withMail{.items = {railItem("wid:41", "com.apple.mail", "Inbox", mailPid)}};
    const OVRailSnapshot without{.items = {railItem("wid:7", "", "Other")}};
    rig.workspace->pushWindowRail(withMail, true);
    rig.workspace->pushWindowRail(without, true);
    rig.runtime.advance(500ms);
    auto sent = rig.sentOf<RailMessage>();
    ASSERT_EQ(sent.size(), 2u) << "the second snapshot, then its follow-up";
    EXPECT_EQ(iconCount(sent[1].snapshot), 0u);

    rig.workspace->pushWindowRail(withMail, true);
    rig.runtime.advance(500ms);
    sent = rig.sentOf<RailMessage>();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(iconCount(sent[3].snapshot), 1u);
}

TEST(RailPushTest, LockedPushIsFollowedByTheLiveRailAfter15200MsUnlessAnotherPushCame) {
    for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "another push at 20 s" : "quiet");
        WorkspaceRig rig;
        rig.workspace->ensureWindowRailListener();
        // Past the first tick and the fourth: the desktop holds still, so
        // no tick asks for a push before 32 s.
        rig.runtime.advance(16500ms);
        const size_t before = rig.sentOf<RailMessage>().size();
        auto locked = twoWindows();
        for (auto& item : locked.items) item.bundleID.clear();
        rig.workspace->pushWindowRail(locked, false);
        if (interrupted) {
            rig.runtime.advance(20s - rig.now());
            locked.locked = false;
            rig.workspace->pushWindowRail(locked, false);
        }
        rig.runtime.advance(31699ms - rig.now());
        EXPECT_EQ(rig.sentOf<RailMessage>().size(), before + 1 + (interrupted ? 1 : 0)) << "nothing before 31.7 s";
        rig.runtime.advance(1ms);
        const auto after = railTimes(rig);
        const auto sent = rig.sentOf<RailMessage>();
        if (interrupted) {
            EXPECT_EQ(sent.size(), before + 2);
        } else {
            ASSERT_EQ(sent.size(), before + 2);
            EXPECT_EQ(after.back(), 31700ms);
            EXPECT_FALSE(sent.back().snapshot.locked);
            EXPECT_FALSE(sent.back().snapshot.entries.empty()) << "the live rail";
        }
    }
}

TEST(RailPushTest, FocusCompletionPushesTheFocusedRailAndNothingWithoutAnItem) {
    struct Case {
        const char* id;
        size_t snapshots;
    };
    for (const Case c : {Case{"wid:999", 0}, Case{"wid:41", 1}}) {
        SCOPED_TRACE(c.id);
        WorkspaceRig rig;
        rig.workspace->ensureWindowRailListener();
        rig.workspace->focusWindowRailItem(c.id);
        rig.runtime.advance(1500ms);
        const auto sent = rig.sentOf<RailMessage>();
        ASSERT_GE(sent.size(), c.snapshots);
        if (c.snapshots == 0) {
            EXPECT_TRUE(sent.empty());
        } else {
            const auto& rail = sent[0].snapshot;
            ASSERT_LT(static_cast<size_t>(rail.activeIndex), rail.entries.size());
            EXPECT_EQ(rail.entries[rail.activeIndex].id, "wid:41");
        }
    }
}

TEST(RailPushTest, IsolatedSeatSendsNoRail) {
    WorkspaceRig rig;
    rig.session([](FakeStreamSessionPort::Session& s) { s.streaming.activeConfig.mode = CaptureMode::isolatedSeat; });
    requestRail(rig);
    rig.workspace->pushWindowRail(twoWindows(), true);
    rig.workspace->scheduleDelayedWindowRailPush(140ms, true);
    rig.workspace->focusWindowRailItem("wid:41");
    rig.runtime.advance(20s);
    EXPECT_TRUE(rig.sentOf<RailMessage>().empty());
}

TEST(RailPushTest, CloseDropsSendsStillQueued) {
    WorkspaceRig rig;
    rig.workspace->ensureWindowRailListener();
    auto rail = twoWindows();
    for (auto& item : rail.items) item.bundleID.clear();
    rig.workspace->pushWindowRail(rail, true);
    rig.workspace->resetAtClose();
    rig.runtime.advance(20s);
    EXPECT_TRUE(rig.sentOf<RailMessage>().empty());
}

TEST(RailPushTest, CloseOfARailWindowPushesAtOnceAnd240MsLater) {
    WorkspaceRig rig;
    rig.workspace->ensureWindowRailListener();
    rig.workspacePort->semanticQueue()->async([&] { rig.workspace->closeWindowRailItem("wid:41"); });
    rig.runtime.advance(1s);
    const auto times = railTimes(rig, false);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[1] - times[0], 240ms);
    const auto last = rig.sentOf<RailMessage>().back().snapshot;
    for (const auto& entry : last.entries) EXPECT_NE(entry.id, "wid:41");
}

}  // namespace
}  // namespace orvane::testing
