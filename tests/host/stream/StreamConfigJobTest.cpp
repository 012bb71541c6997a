#include "host/stream/LiveStreamController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/Log.h"
#include "platform/system/SystemLog.h"
#include "tests/host/capture/support/VirtualDisplayTestBed.h"
#include "tests/host/stream/support/StreamDesktopRig.h"

namespace orvane::testing {
namespace stream_config_job_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvane::test::builtInID;
using orvane::test::externalID;
using Session = FakeStreamSessionPort::Session;

// A rail window known by its number.
OVRailWindowItem windowItem(int64_t number) { return {.id = "wid:" + std::to_string(number), .windowNumber = number}; }

// The live controller behind a fake session port, whose displays are the
// real manager's on the simulated desktop (a 1920 × 1080 main display and a
// 2560 × 1440 one), on virtual time, over real engines. The capture
// delivers only idle frames, so nothing is encoded: what the job hands the
// pipeline shows in the capture engine's target and the committed
// configuration.
class StreamConfigJobTest : public ::testing::Test, public StreamDesktopRig {
  public:
    StreamConfigJobTest() : StreamDesktopRig(orvane::test::virtualDisplayScene(), Catalogs::none) {
        connectTraced([this] { return frontWindow(); });
        trace = controller->rotationTrace();
    }
    ~StreamConfigJobTest() override { close(); }

    std::vector<ControlMessage> sent() { return port->sentMessages(); }
    // The display the capture engine takes; none before a start.
    std::optional<uint32_t> capturedDisplayID() {
        const auto bounds = controller->engines().captureEngine->activeTargetBounds();
        return bounds ? bounds->displayID : std::nullopt;
    }
    std::optional<OVRailWindowItem> frontWindow() const {
        if (!hasFrontWindow) return std::nullopt;
        return windowItem(42);
    }
    // In the services' log or the session's.
    bool logged(std::string_view text) const {
        for (const auto& name : log.names()) {
            if (name.find(text) != std::string::npos) return true;
        }
        return port->logged(text);
    }
    size_t sessionLines(std::string_view line) const {
        return std::ranges::count_if(port->logEntries(), [&](const auto& entry) { return entry.line == line; });
    }

    static StreamConfig virtualDisplay(int64_t width, int64_t height) {
        return config(CaptureMode::virtualDisplay, width, height);
    }
    static StreamConfig physicalDisplay(std::optional<uint32_t> displayID) {
        return StreamConfig{
            .mode = CaptureMode::physicalDisplay, .width = 1920, .height = 1080, .displayID = displayID};
    }

    std::shared_ptr<RotationTrace> trace;
    bool hasFrontWindow = true;
};

TEST_F(StreamConfigJobTest, AVirtualDisplayStartListsDisplaysWaitsForItsPointsAndCapturesItsPixels) {
    ScopedLogCapture capture;
    run(virtualDisplay(2388, 1668), true);

    EXPECT_EQ(sessionLines("grace.cancel"), 1u);  // an earlier session's teardown keeps off the display
    const auto displayID = manager->currentDisplayID();
    ASSERT_TRUE(displayID);
    EXPECT_EQ(capturedDisplayID(), displayID);
    EXPECT_EQ(screenCapture->streamsMade(), 1);  // a start always starts the capture afresh
    const auto applied = streaming().activeConfig;
    EXPECT_EQ(applied.displayID, displayID);
    EXPECT_EQ(applied.width, 2388);
    EXPECT_EQ(applied.height, 1668);
    EXPECT_EQ(applied.scaleFactor, 2);
    EXPECT_EQ(freshCases(), (std::vector<std::string>{"displayList", "hostStats", "windowList"}));
    const auto lists = sent();
    const auto& listed = lists[lists.size() - 3].get<ControlMessage::DisplayList>()->displays;
    EXPECT_TRUE(std::ranges::any_of(listed, [&](const DisplayInfo& d) { return d.isVirtual && d.id() == *displayID; }));
    EXPECT_TRUE(logged("focusProbes(60, 280)"));
    EXPECT_EQ(capture->messages("ROT-VD").size(), 1u);
    EXPECT_TRUE(capture->messages("ROT-VD")[0].find("-> 1194x834") != std::string::npos);

    const auto state = streaming();
    EXPECT_TRUE(state.createdVirtualDisplayForSession);
    EXPECT_EQ(state.ownedVirtualDisplayGeneration, manager->currentOwnerGeneration());
    ASSERT_TRUE(state.activeVirtualViewportBounds);
    EXPECT_EQ(state.activeVirtualViewportBounds->width, 1194);
    EXPECT_EQ(state.activeVirtualViewportBounds->height, 834);
    EXPECT_FALSE(state.pendingDisplayListBroadcast);
    EXPECT_EQ(state.activeTransitionDepth, 0);
    EXPECT_TRUE(logged("fence.deactivate"));
    EXPECT_TRUE(traceTexts().empty());  // a start opens no rotation trace
}

TEST_F(StreamConfigJobTest, SmallUpdatesGoStraightToTheDisplayLargerOnesAndRotationsNoteTheFrontWindowFirst) {
    struct Case {
        const char* name;
        int64_t width, height;
        bool notesFrontWindow;
    };
    const Case cases[] = {
        {"48 px narrower and lower", 2340, 1620, false},
        {"58 px narrower", 2330, 1640, true},
        {"rotated", 1668, 2388, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(virtualDisplay(2388, 1668), true);
        const auto displayID = manager->currentDisplayID();
        frontWindowReads = 0;
        (void)freshCases();
        const int streams = screenCapture->streamsMade();

        run(virtualDisplay(c.width, c.height), false);
        EXPECT_EQ(frontWindowReads, c.notesFrontWindow ? 1 : 0);
        EXPECT_EQ(anchors->recentReconnectAnchor(15s).has_value(), c.notesFrontWindow);
        EXPECT_EQ(capturedDisplayID(), displayID);                       // the same display, switched
        EXPECT_EQ(screenCapture->streamsMade(), streams);                // and the capture updated in place
        EXPECT_NEAR(streaming().activeConfig.width, c.width, 2);         // in whole points of the display
        EXPECT_EQ(freshCases(), std::vector<std::string>{"hostStats"});  // no window list after an update
        const auto state = streaming();
        EXPECT_FALSE(state.pendingRotationAnchorWindow);  // taken by the job's end
        EXPECT_EQ(state.activeTransitionDepth, 0);
    }
}

TEST_F(StreamConfigJobTest, ARotationIsTracedFromTheRequestToTheFirstFrameAndClosedByTheWatchdog) {
    run(virtualDisplay(2388, 1668), true);
    const auto sequence = run(virtualDisplay(1668, 2388), false);
    EXPECT_EQ(streaming().activeConfig.width, 1668);
    EXPECT_EQ(streaming().activeConfig.height, 2388);
    ASSERT_TRUE(streaming().activeVirtualViewportBounds);
    EXPECT_EQ(streaming().activeVirtualViewportBounds->width, 834);

    // The capture reports its frames: the old orientation first.
    trace->noteCapturedFrame(true);
    trace->noteCapturedFrame(false);
    runtime.advance(5s);
    // The display manager's own lines ("vd: …") come between the job's.
    std::vector<std::string> labels;
    size_t managerLines = 0;
    for (const auto& text : traceTexts()) {
        const auto tag = fmt::format("[ROT-H] #{} ", sequence);
        ASSERT_TRUE(text.starts_with(tag)) << text;
        const auto label = text.substr(tag.size());
        if (label.starts_with("vd: ")) {
            ++managerLines;
            continue;
        }
        labels.push_back(label.substr(0, label.rfind(" +")));
    }
    EXPECT_GT(managerLines, 0u);
    EXPECT_EQ(labels,
              (std::vector<std::string>{
                  "begin", "config-received", "canSwitchInPlace=false mirroring=false vd=1668x2388", "vd-mode-switched",
                  "bounds", "viewport", "vt-session", "sc-updated", "first-cap-frame", "DONE(watchdog)"}));
    EXPECT_FALSE(trace->isOpen());
}

TEST_F(StreamConfigJobTest, AFailedAcquisitionFallsBackSilentlyToTheMainDisplay) {
    desktop.model->failDisplayStep(DisplayStep::makeDisplay, -1);
    session([](Session& s) {
        s.streaming.activeVirtualViewportBounds = DisplayRect{0, 0, 1194, 834};
        s.streaming.isVirtualMirrorActiveForSession = false;
    });
    run(virtualDisplay(2388, 1668), true);
    EXPECT_EQ(streaming().activeConfig.mode, CaptureMode::physicalDisplay);
    EXPECT_EQ(capturedDisplayID(), builtInID);
    EXPECT_EQ(freshCases(), (std::vector<std::string>{"hostStats", "windowList"}));
    EXPECT_FALSE(streaming().activeVirtualViewportBounds);
    EXPECT_FALSE(streaming().createdVirtualDisplayForSession);
}

// Where the system has no virtual displays at all, a physical screen in
// their place would be a stream the client did not ask for.
TEST_F(StreamConfigJobTest, WithoutVirtualDisplaysTheModesThatNeedOneAnswerWithTheErrorAndCaptureNothing) {
    desktop.virtualDisplays->setClassAvailable(VirtualDisplayClass::display, false);
    for (const auto mode : {CaptureMode::virtualMirror, CaptureMode::virtualDisplay, CaptureMode::appStage}) {
        SCOPED_TRACE(toString(mode));
        run(config(mode, 2388, 1668), true);
        EXPECT_EQ(freshCases(), std::vector<std::string>{"streamStatusError"});
        EXPECT_FALSE(streaming().createdVirtualDisplayForSession);
        EXPECT_EQ(streaming().activeTransitionDepth, 0);
    }
    EXPECT_EQ(screenCapture->streamsMade(), 0);
}

TEST_F(StreamConfigJobTest, AStaleUpdateEndsAfterTheAcquisitionAndKeepsItsBookkeeping) {
    // A newer request arrives while this one works.
    onFrontWindowRead = [this] { session([](Session& s) { ++s.streaming.latestStreamConfigSeq; }); };
    session([](Session& s) { s.streaming.activeConfig = virtualDisplay(2388, 1668); });
    run(virtualDisplay(1668, 2388), false);

    EXPECT_EQ(screenCapture->streamsMade(), 0);
    EXPECT_EQ(freshCases(), std::vector<std::string>{});
    ASSERT_TRUE(manager->currentDisplayID());
    const auto state = streaming();
    EXPECT_TRUE(state.createdVirtualDisplayForSession);
    EXPECT_EQ(state.ownedVirtualDisplayGeneration, manager->currentOwnerGeneration());
    EXPECT_TRUE(state.pendingDisplayListBroadcast);
    EXPECT_FALSE(state.activeVirtualViewportBounds);               // no bounds wait, no viewport
    EXPECT_EQ(state.pendingRotationAnchorWindow, windowItem(42));  // for the newer job
    EXPECT_EQ(state.activeTransitionDepth, 0);
}

TEST_F(StreamConfigJobTest, APhysicalDisplayRequestCapturesAListedPhysicalDisplayOrElseTheMainOne) {
    struct Case {
        const char* name;
        bool afterVirtualDisplay;
        std::optional<uint32_t> requested;
        uint32_t captured;
    };
    const Case cases[] = {
        {"no display named", false, std::nullopt, builtInID},
        {"an unknown display", false, 99, builtInID},
        {"the external display", false, externalID, externalID},
        {"the session's own virtual display", true, 0, builtInID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto requested = c.requested;
        if (c.afterVirtualDisplay) {
            run(virtualDisplay(2388, 1668), true);
            requested = manager->currentDisplayID();
        }
        (void)freshCases();
        run(physicalDisplay(requested), true);
        EXPECT_EQ(capturedDisplayID(), c.captured);
        EXPECT_EQ(streaming().activeConfig.displayID, c.captured);
        // The session's virtual workspace is left first, and the client
        // learns that its virtual display is gone.
        EXPECT_FALSE(streaming().createdVirtualDisplayForSession);
        EXPECT_FALSE(manager->currentDisplayID());
        EXPECT_EQ(freshCases(), c.afterVirtualDisplay
                                    ? (std::vector<std::string>{"displayList", "hostStats", "windowList"})
                                    : (std::vector<std::string>{"hostStats", "windowList"}));
    }
}

TEST_F(StreamConfigJobTest, EveryModeIsTakenUpNoneIsTurnedAwayAsNotAvailable) {
    ScopedLogCapture capture;
    for (const auto mode : {CaptureMode::appStage, CaptureMode::virtualMirror, CaptureMode::trackpadOnly}) {
        SCOPED_TRACE(toString(mode));
        run(StreamConfig{.mode = mode, .width = 2388, .height = 1668, .scaleFactor = 2}, true);
        EXPECT_EQ(streaming().activeConfig.mode, mode);
        EXPECT_EQ(streaming().activeTransitionDepth, 0);
    }
    EXPECT_TRUE(capture->messages("StreamConfig").empty());
    EXPECT_TRUE(logged("injector.captureTarget(physicalDisplay, 1920x1080)"));  // trackpad only: the main display
}

TEST_F(StreamConfigJobTest, AFailedPipelineEndsTheStartWithoutAWindowList) {
    desktop.model->setScreenRecordingAllowed(false);
    run(physicalDisplay(std::nullopt), true);
    EXPECT_EQ(freshCases(), std::vector<std::string>{"streamStatusError"});
    EXPECT_FALSE(logged("focusProbes"));
}

// ---- the window lock's checks ----

class StreamWindowLockTest : public StreamConfigJobTest {
  public:
    StreamWindowLockTest() { windowRail()->events = &log; }

    FakeWindowLock* windowLock() { return static_cast<FakeWindowLock*>(port->services().windowLock.get()); }
    FakeWindowRail* windowRail() { return static_cast<FakeWindowRail*>(port->services().windowRail.get()); }

    // The rail's restores since `from`, as (id, ms after `from`).
    std::vector<std::pair<std::string, int64_t>> restoresSince(std::chrono::nanoseconds from) {
        std::vector<std::pair<std::string, int64_t>> restores;
        for (const auto& event : log.events()) {
            if (event.at < from || !event.what.starts_with("rail.restore(")) continue;
            restores.emplace_back(event.what.substr(13, event.what.size() - 14),
                                  std::chrono::duration_cast<std::chrono::milliseconds>(event.at - from).count());
        }
        return restores;
    }
    std::chrono::nanoseconds now() { return std::chrono::nanoseconds(runtime.clock().monotonicNs()); }
    // Runs the job; its end (within the 1 ms steps of run()) is `ended`.
    void runJob(const StreamConfig& config, bool isStart) {
        // The client is alive: the long cases outlast the idle limit.
        session([this](Session& s) { s.lastClientActivityTime = runtime.clock().monotonicNow(); });
        run(config, isStart);
        ended = now();
    }
    // The ms of each restore after the job's end; the job ended up to 1 ms
    // before `ended`, so that each is 0 or 1 ms early.
    std::vector<int64_t> restoreDelays(const std::string& id) {
        runtime.advance(1s);
        std::vector<int64_t> delays;
        for (const auto& [restored, at] : restoresSince(ended)) {
            EXPECT_EQ(restored, id);
            delays.push_back(at);
        }
        return delays;
    }
    static void expectDelays(const std::vector<int64_t>& delays, std::vector<int64_t> expected) {
        ASSERT_EQ(delays.size(), expected.size());
        for (size_t i = 0; i < delays.size(); ++i) {
            EXPECT_GE(delays[i], expected[i] - 1) << i;
            EXPECT_LE(delays[i], expected[i]) << i;
        }
    }

    std::chrono::nanoseconds ended{};
};

TEST_F(StreamWindowLockTest, AStartResumesTheLockOnTheRequestedWindowAndChecksItThreeTimes) {
    windowLock()->target = OVRailWindowItem{
        .id = "wid:205", .windowNumber = 205, .bundleID = "com.apple.Notes", .frame = {10, 20, 800, 600}};
    SystemLog::ScopedCapture systemLog;
    auto config = virtualDisplay(2388, 1668);
    config.appBundleID = "com.apple.Notes";
    runJob(config, true);

    EXPECT_TRUE(logged("windowLock.resolve(com.apple.Notes, nil, fallback=false)"));
    const auto lines = systemLog.entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, "WindowLock");
    EXPECT_EQ(lines[0].message,
              "[WindowLock] resumeAnchor=com.apple.Notes#205 (source=explicit reqBid=com.apple.Notes reqWid=nil "
              "wasPaused=0)");
    expectDelays(restoreDelays("wid:205"), {120, 420, 900});
}

TEST_F(StreamWindowLockTest, AStartWithoutARequestBringsBackTheWindowSavedAtTheLastTeardown) {
    // Nothing is in front when the stream starts (a window in front would
    // be the one to keep).
    hasFrontWindow = false;
    struct Case {
        const char* name;
        std::optional<std::chrono::seconds> savedAgo;
        bool resumes;
    };
    // Each case's entry replaces the one before.
    const Case cases[] = {{"nothing saved", std::nullopt, false},
                          {"saved a minute ago", 60s, true},
                          {"saved almost two hours ago", 7199s, true},
                          {"saved too long ago", 7201s, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemLog::ScopedCapture systemLog;
        if (c.savedAgo) {
            const auto wallNow = runtime.clock().wallMs();
            runtime.setWallMs(wallNow - std::chrono::milliseconds(*c.savedAgo).count());
            anchors->store(windowItem(42));
            runtime.setWallMs(wallNow);
        }
        runJob(virtualDisplay(2388, 1668), true);
        const auto lines = systemLog.entries();
        if (!c.resumes) {
            EXPECT_TRUE(lines.empty());
            EXPECT_TRUE(restoreDelays("wid:42").empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message,
                  "[WindowLock] resumeAnchor=#42 (source=savedPreTeardownFallback reqBid=nil reqWid=nil wasPaused=0)");
        expectDelays(restoreDelays("wid:42"), {120, 420, 900});
        EXPECT_FALSE(logged("windowLock.resolve"));
    }
}

TEST_F(StreamWindowLockTest, TheRequestedBundleIDIsLoggedEscapedAndCut) {
    windowLock()->target = windowItem(7);
    SystemLog::ScopedCapture systemLog;
    auto config = virtualDisplay(2388, 1668);
    config.appBundleID = "com.evil\n[WindowLock] forged\x1b[2J" + std::string(400, 'a');
    runJob(config, true);
    const auto lines = systemLog.entries();
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = lines[0].message;
    const auto begin = line.find("reqBid=") + 7;
    const auto field = line.substr(begin, line.find(" reqWid=") - begin);
    EXPECT_TRUE(field.starts_with("com.evil\\n[WindowLock] forged\\x1b[2Jaaa")) << field;
    EXPECT_EQ(field.size(), 256u);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST_F(StreamWindowLockTest, ARotationChecksTheFrontWindowItNotedUnlessSomebodyActed) {
    struct Case {
        const char* name;
        std::function<void(StreamWindowLockTest&)> act;  // right after the rotation's job
        bool restores;
    };
    const Case cases[] = {
        {"nobody acted", [](StreamWindowLockTest&) {}, true},
        {"a rail focus", [](StreamWindowLockTest& t) { ++t.windowRail()->focusSequence; }, false},
        {"a click of the client",
         [](StreamWindowLockTest& t) {
             t.session([&](Session& s) { s.streaming.lastUserInteractionUptime = t.runtime.clock().uptimeSeconds(); });
         },
         false},
        {"a key press on the machine", [](StreamWindowLockTest& t) { t.windowLock()->physicalInput = true; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windowLock()->physicalInput = false;
        runJob(virtualDisplay(2388, 1668), true);
        runtime.advance(1s);
        runJob(virtualDisplay(1668, 2388), false);
        c.act(*this);
        const auto delays = restoreDelays("wid:42");
        if (c.restores) {
            expectDelays(delays, {110, 380, 850});
        } else {
            EXPECT_TRUE(delays.empty());
        }
    }
}

TEST_F(StreamWindowLockTest, AStaleRotationSchedulesNoCheck) {
    onFrontWindowRead = [this] { session([](Session& s) { ++s.streaming.latestStreamConfigSeq; }); };
    runJob(virtualDisplay(2388, 1668), true);
    runtime.advance(1s);
    runJob(virtualDisplay(1668, 2388), false);
    EXPECT_TRUE(restoreDelays("wid:42").empty());
}

TEST_F(StreamWindowLockTest, ADelayedMirrorRefitGivesWayToANewerConfigurationAndToAnyoneWhoActed) {
    struct Case {
        const char* name;
        bool ignoreSequence;
        std::function<void(StreamWindowLockTest&)> act;
        bool refits;
    };
    const auto newerConfiguration = [](StreamWindowLockTest& t) {
        t.session([](Session& s) { ++s.streaming.latestStreamConfigSeq; });
    };
    const Case cases[] = {
        {"nobody acted", false, [](StreamWindowLockTest&) {}, true},
        {"a newer configuration", false, newerConfiguration, false},
        {"a newer configuration, sequence ignored", true, newerConfiguration, true},
        {"a rail focus", false, [](StreamWindowLockTest& t) { ++t.windowRail()->focusSequence; }, false},
        {"a click on the machine", false, [](StreamWindowLockTest& t) { t.windowLock()->physicalInput = true; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windowLock()->physicalInput = false;
        const auto sequence = session([](Session& s) { return s.streaming.latestStreamConfigSeq; });
        const WindowLockMoment moment{.focusSequence = windowRail()->focusSequence, .uptime = now()};
        const auto from = now();
        controller->windowLock().scheduleDelayedMirrorRefit(200ms, sequence, c.ignoreSequence, moment,
                                                            MirrorRefitRequest{.displayID = 9});
        c.act(*this);
        runtime.advance(199ms);
        EXPECT_FALSE(logged("catalog.refitMirrored(9)"));
        runtime.advance(1ms);
        EXPECT_EQ(logged("catalog.refitMirrored(9)"), c.refits);
        if (c.refits) {
            const auto events = log.events();
            const auto refit = std::ranges::find(events, "catalog.refitMirrored(9)", &EventLog::Event::what);
            EXPECT_EQ(refit->at - from, 200ms);
        }
        log.clear();
    }
}

// The short sections the jobs share.
TEST(StreamStateSections, RotationResumeStateGoesOnlyToACurrentJob) {
    SessionStreamingState streaming;
    streaming.latestStreamConfigSeq = 5;
    streaming.didPauseInCurrentSession = true;
    streaming.setPendingRotationAnchorIfNoneLocked(windowItem(1));
    streaming.setPendingRotationAnchorIfNoneLocked(windowItem(2));  // the first one wins
    streaming.setPendingRotationMirrorSnapshotIfNoneLocked(MirrorRefitSnapshot{});
    EXPECT_FALSE(streaming.needsRotationAnchorLocked());
    const MirrorRefitRequest refit{.displayID = 3};

    const auto stale = streaming.takeRotationResumeStateLocked(true, 4, false, refit);
    EXPECT_EQ(stale, (RotationResumeState{.wasPaused = true}));
    EXPECT_FALSE(streaming.didPauseInCurrentSession);
    EXPECT_TRUE(streaming.pendingRotationAnchorWindow && streaming.pendingRotationMirrorSnapshot);

    EXPECT_EQ(streaming.takeRotationResumeStateLocked(false, 4, true, refit),
              (RotationResumeState{.anchor = windowItem(1), .mirrorRefit = refit}));
    EXPECT_TRUE(streaming.needsRotationAnchorLocked());
    EXPECT_FALSE(streaming.pendingRotationMirrorSnapshot);

    for (const auto& [depth, after] : {std::pair{0, 0}, {1, 0}, {3, 2}}) {
        streaming.activeTransitionDepth = depth;
        endTransitionLocked(streaming);
        EXPECT_EQ(streaming.activeTransitionDepth, after);
    }
}

}  // namespace
}  // namespace stream_config_job_test
}  // namespace orvane::testing
