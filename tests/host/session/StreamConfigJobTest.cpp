#include "host/session/StreamConfigJob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/common/Log.h"
#include "host/capture/SimulatedDesktopParts.h"
#include "tests/host/capture/support/VirtualDisplayTestBed.h"
#include "tests/host/session/support/SessionHarness.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvane::test::builtInID;
using orvane::test::externalID;

// The capture side as the job sees it: records each call, commits the
// configuration as the real pipeline does when it succeeds.
class RecordingSteps final : public StreamConfigJobSteps {
  public:
    struct Apply {
        StreamConfig config;
        bool forceRestart = false;
        uint64_t sequence = 0;
    };

    explicit RecordingSteps(SessionCore& core) : core_(core) {}

    bool applyCapturePipeline(JobContext&, const StreamConfig& config, bool forceRestart, uint64_t sequence,
                              bool) override {
        applies.push_back({config, forceRestart, sequence});
        if (pipelineSucceeds) core_.withState([&](SessionState& s) { commitActiveConfigLocked(s, config); });
        return pipelineSucceeds;
    }
    void stopCaptureAndWait(JobContext&) override { calls.emplace_back("stopCapture"); }
    void leaveVirtualWorkspace(JobContext&) override { calls.emplace_back("leaveVirtualWorkspace"); }
    void deactivateWindowMagnet() override { calls.emplace_back("deactivateMagnet"); }

    std::vector<Apply> applies;
    std::vector<std::string> calls;
    bool pipelineSucceeds = true;

  private:
    SessionCore& core_;
};

// A live session whose displays are the real manager's on the simulated
// desktop (a 1920 × 1080 main display and a 2560 × 1440 one), on virtual time.
class StreamConfigJobTest : public ::testing::Test {
  protected:
    StreamConfigJobTest()
        : desktop(SimulatedDesktop::make(harness.virtualRuntime(), orvane::test::virtualDisplayScene())),
          manager(VirtualDisplayManager::create(virtualDisplayManagerParts(harness.virtualRuntime(), desktop.services))) {
        anchors = std::make_shared<ReconnectAnchorCache>(harness.runtime().clock(), [this] { return frontWindow(); });
        auto services = harness.services();
        services.virtualDisplayManager = manager;
        services.reconnectAnchors = anchors;
        services.rotationTraceFile = folder / RotationTrace::fileName;
        services.displayBounds = [server = desktop.windowServer](uint32_t id) -> std::optional<DisplayRect> {
            const auto bounds = server->displayBounds(id);
            if (!bounds) return std::nullopt;
            return DisplayRect{bounds->x, bounds->y, bounds->width, bounds->height};
        };
        factory = std::make_unique<DefaultHostSessionFactory>(harness.runtime(), services, harness.makers());
        std::tie(session, peer) = harness.makeTcpSession(*factory);
        session->start();
        peer->send(plainFrame(helloMessage()));
        harness.virtualRuntime().runUntilIdle();
        core().withState([](SessionState& s) {
            ASSERT_TRUE(s.isLive());
            s.streaming.activeConfig = StreamConfig{};
        });
        steps = std::make_unique<RecordingSteps>(core());
        trace = makeSessionRotationTrace(core());
        seen = sent().size();
    }
    ~StreamConfigJobTest() override {
        session->close("test", VirtualWorkspaceClosePolicy::tearDownImmediately, false);
        harness.virtualRuntime().advance(5s);
    }

    SessionCore& core() { return session->core(); }

    // Admits a request as the dispatcher does and runs its job to its end.
    uint64_t run(const StreamConfig& config, bool isStart) {
        const auto sequence = core().withState([](SessionState& s) { return ++s.streaming.latestStreamConfigSeq; });
        bool done = false;
        core().streamExecutor->enqueue([&](JobContext& job) {
            runStreamConfigJob(core(), *steps, *trace, job, config, isStart, sequence, false);
            done = true;
        });
        for (int step = 0; step < 20'000 && !done; ++step) harness.virtualRuntime().advance(1ms);
        EXPECT_TRUE(done) << "the job did not end";
        return sequence;
    }

    std::vector<ControlMessage> sent() { return hostMessages(peer->received()); }
    // The messages sent since the last call, by case name.
    std::vector<std::string> freshCases() {
        const auto all = sent();
        std::vector<std::string> names;
        for (size_t i = seen; i < all.size(); ++i) names.emplace_back(all[i].caseName());
        seen = all.size();
        return names;
    }
    SessionStreamingState streaming() {
        return core().withState([](const SessionState& s) { return s.streaming; });
    }
    std::optional<WindowRailAnchor> frontWindow() {
        ++frontWindowReads;
        if (onFrontWindowRead) onFrontWindowRead();
        return WindowRailAnchor{"wid:42"};
    }
    std::vector<std::string> traceTexts() {
        std::ifstream in(folder / RotationTrace::fileName);
        std::vector<std::string> texts;
        for (std::string line; std::getline(in, line);) texts.push_back(line.substr(line.find(' ') + 1));
        return texts;
    }

    static StreamConfig virtualDisplay(int64_t width, int64_t height) {
        return StreamConfig{.mode = CaptureMode::virtualDisplay, .width = width, .height = height, .scaleFactor = 2};
    }
    static StreamConfig physicalDisplay(std::optional<uint32_t> displayID) {
        return StreamConfig{
            .mode = CaptureMode::physicalDisplay, .width = 1920, .height = 1080, .displayID = displayID};
    }

    SessionHarness harness;
    SimulatedDesktop desktop;
    std::shared_ptr<VirtualDisplayManager> manager;
    TemporaryFolder folder;
    std::shared_ptr<ReconnectAnchorCache> anchors;
    std::unique_ptr<DefaultHostSessionFactory> factory;
    std::shared_ptr<InMemoryStreamPeer> peer;
    std::shared_ptr<HostSession> session;
    std::unique_ptr<RecordingSteps> steps;
    std::shared_ptr<RotationTrace> trace;
    size_t seen = 0;
    int frontWindowReads = 0;
    std::function<void()> onFrontWindowRead;
};

TEST_F(StreamConfigJobTest, AVirtualDisplayStartListsDisplaysWaitsForItsPointsAndCapturesItsPixels) {
    ScopedLogCapture capture;
    int graceTeardownsCancelled = 0;
    core().withState([&](SessionState& s) { s.callbacks.onCancelGraceTeardown = [&] { ++graceTeardownsCancelled; }; });
    run(virtualDisplay(2388, 1668), true);

    EXPECT_EQ(graceTeardownsCancelled, 1);  // an earlier session's teardown keeps off the display
    const auto displayID = manager->currentDisplayID();
    ASSERT_TRUE(displayID);
    ASSERT_EQ(steps->applies.size(), 1u);
    const auto& applied = steps->applies[0];
    EXPECT_EQ(applied.config.displayID, displayID);
    EXPECT_EQ(applied.config.width, 2388);
    EXPECT_EQ(applied.config.height, 1668);
    EXPECT_EQ(applied.config.scaleFactor, 2);
    EXPECT_TRUE(applied.forceRestart);
    EXPECT_EQ(freshCases(), (std::vector<std::string>{"displayList", "windowList"}));
    const auto lists = sent();
    const auto& listed = lists[lists.size() - 2].get<ControlMessage::DisplayList>()->displays;
    EXPECT_TRUE(std::ranges::any_of(listed, [&](const DisplayInfo& d) { return d.isVirtual && d.id() == *displayID; }));
    EXPECT_TRUE(harness.logged("workspace.focusProbes(force=true, 60, 280)"));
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
    EXPECT_EQ(steps->calls, std::vector<std::string>{"deactivateMagnet"});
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
        steps->applies.clear();

        run(virtualDisplay(c.width, c.height), false);
        EXPECT_EQ(frontWindowReads, c.notesFrontWindow ? 1 : 0);
        EXPECT_EQ(anchors->recentReconnectAnchor(15s).has_value(), c.notesFrontWindow);
        ASSERT_EQ(steps->applies.size(), 1u);
        EXPECT_EQ(steps->applies[0].config.displayID, displayID);  // the same display, switched
        EXPECT_FALSE(steps->applies[0].forceRestart);
        EXPECT_EQ(freshCases(), std::vector<std::string>{});  // no window list after an update
        const auto state = streaming();
        EXPECT_FALSE(state.pendingRotationAnchorWindow);  // taken by the job's end
        EXPECT_EQ(state.activeTransitionDepth, 0);
    }
}

TEST_F(StreamConfigJobTest, ARotationIsTracedFromTheRequestToTheFirstFrameAndClosedByTheWatchdog) {
    run(virtualDisplay(2388, 1668), true);
    const auto sequence = run(virtualDisplay(1668, 2388), false);
    EXPECT_EQ(steps->applies.back().config.width, 1668);
    EXPECT_EQ(steps->applies.back().config.height, 2388);
    ASSERT_TRUE(streaming().activeVirtualViewportBounds);
    EXPECT_EQ(streaming().activeVirtualViewportBounds->width, 834);

    // The capture reports its frames: the old orientation first.
    trace->noteCapturedFrame(true);
    trace->noteCapturedFrame(false);
    harness.virtualRuntime().advance(5s);
    std::vector<std::string> labels;
    for (const auto& text : traceTexts()) {
        const auto tag = fmt::format("[ROT-H] #{} ", sequence);
        ASSERT_TRUE(text.starts_with(tag)) << text;
        const auto label = text.substr(tag.size());
        labels.push_back(label.substr(0, label.rfind(" +")));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "begin", "config-received", "canSwitchInPlace=false mirroring=false vd=1668x2388",
                          "vd-mode-switched", "bounds", "viewport", "first-cap-frame", "DONE(watchdog)"}));
    EXPECT_FALSE(trace->isOpen());
}

TEST_F(StreamConfigJobTest, AFailedAcquisitionFallsBackSilentlyToTheMainDisplay) {
    desktop.virtualDisplays->setClassAvailable(VirtualDisplayClass::display, false);
    core().withState([](SessionState& s) {
        s.streaming.activeVirtualViewportBounds = DisplayRect{0, 0, 1194, 834};
        s.streaming.isVirtualMirrorActiveForSession = false;
    });
    run(virtualDisplay(2388, 1668), true);
    ASSERT_EQ(steps->applies.size(), 1u);
    EXPECT_EQ(steps->applies[0].config.mode, CaptureMode::physicalDisplay);
    EXPECT_EQ(steps->applies[0].config.displayID, builtInID);
    EXPECT_EQ(freshCases(), std::vector<std::string>{"windowList"});
    EXPECT_FALSE(streaming().activeVirtualViewportBounds);
    EXPECT_FALSE(streaming().createdVirtualDisplayForSession);
}

TEST_F(StreamConfigJobTest, AStaleUpdateEndsAfterTheAcquisitionAndKeepsItsBookkeeping) {
    // A newer request arrives while this one works.
    onFrontWindowRead = [this] { core().withState([](SessionState& s) { ++s.streaming.latestStreamConfigSeq; }); };
    core().withState([](SessionState& s) { s.streaming.activeConfig = virtualDisplay(2388, 1668); });
    run(virtualDisplay(1668, 2388), false);

    EXPECT_TRUE(steps->applies.empty());
    EXPECT_EQ(freshCases(), std::vector<std::string>{});
    ASSERT_TRUE(manager->currentDisplayID());
    const auto state = streaming();
    EXPECT_TRUE(state.createdVirtualDisplayForSession);
    EXPECT_EQ(state.ownedVirtualDisplayGeneration, manager->currentOwnerGeneration());
    EXPECT_TRUE(state.pendingDisplayListBroadcast);
    EXPECT_FALSE(state.activeVirtualViewportBounds);                           // no bounds wait, no viewport
    EXPECT_EQ(state.pendingRotationAnchorWindow, WindowRailAnchor{"wid:42"});  // for the newer job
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
        steps->applies.clear();
        steps->calls.clear();
        run(physicalDisplay(requested), true);
        ASSERT_EQ(steps->applies.size(), 1u);
        EXPECT_EQ(steps->applies[0].config.displayID, c.captured);
        EXPECT_EQ(steps->calls, std::vector<std::string>{"leaveVirtualWorkspace"});
        // The client learns that its virtual display is gone.
        EXPECT_EQ(freshCases(), c.afterVirtualDisplay ? (std::vector<std::string>{"displayList", "windowList"})
                                                      : (std::vector<std::string>{"windowList"}));
        // (leaveVirtualWorkspace is the capture side's: it clears the flag.)
        core().withState([](SessionState& s) { s.streaming.createdVirtualDisplayForSession = false; });
    }
}

TEST_F(StreamConfigJobTest, AModeNotBuiltYetLeavesTheStreamAsItWas) {
    ScopedLogCapture capture;
    const auto before = streaming().activeConfig;
    for (const auto mode : {CaptureMode::appStage, CaptureMode::virtualMirror, CaptureMode::trackpadOnly}) {
        run(StreamConfig{.mode = mode, .width = 1194, .height = 834}, true);
    }
    EXPECT_TRUE(steps->applies.empty());
    EXPECT_TRUE(steps->calls.empty());
    EXPECT_EQ(freshCases(), std::vector<std::string>{});
    EXPECT_EQ(streaming().activeConfig, before);
    EXPECT_EQ(streaming().activeTransitionDepth, 0);
    EXPECT_EQ(capture->messages("StreamConfig").size(), 3u);
    EXPECT_FALSE(manager->currentDisplayID());
}

TEST_F(StreamConfigJobTest, AFailedPipelineEndsTheStartWithoutAWindowList) {
    steps->pipelineSucceeds = false;
    run(physicalDisplay(std::nullopt), true);
    EXPECT_EQ(steps->applies.size(), 1u);
    EXPECT_EQ(freshCases(), std::vector<std::string>{});
    EXPECT_FALSE(harness.logged("workspace.focusProbes"));
}

// The short sections the jobs share.
TEST(StreamStateSections, RotationResumeStateGoesOnlyToACurrentJob) {
    SessionState state;
    auto& streaming = state.streaming;
    streaming.latestStreamConfigSeq = 5;
    streaming.didPauseInCurrentSession = true;
    streaming.setPendingRotationAnchorIfNoneLocked({"wid:1"});
    streaming.setPendingRotationAnchorIfNoneLocked({"wid:2"});  // the first one wins
    streaming.setPendingRotationMirrorSnapshotIfNoneLocked({WindowInfo{}});
    EXPECT_FALSE(streaming.needsRotationAnchorLocked());
    const MirroredRefitRequest refit{.displayID = 3};

    const auto stale = streaming.takeRotationResumeStateLocked(true, 4, false, refit);
    EXPECT_EQ(stale, (RotationResumeState{.wasPaused = true}));
    EXPECT_FALSE(streaming.didPauseInCurrentSession);
    EXPECT_TRUE(streaming.pendingRotationAnchorWindow && streaming.pendingRotationMirrorSnapshot);

    EXPECT_EQ(streaming.takeRotationResumeStateLocked(false, 4, true, refit),
              (RotationResumeState{.anchor = WindowRailAnchor{"wid:1"}, .mirrorRefit = refit}));
    EXPECT_TRUE(streaming.needsRotationAnchorLocked());
    EXPECT_FALSE(streaming.pendingRotationMirrorSnapshot);

    for (const auto& [depth, after] : {std::pair{0, 0}, {1, 0}, {3, 2}}) {
        streaming.activeTransitionDepth = depth;
        endTransitionLocked(state);
        EXPECT_EQ(streaming.activeTransitionDepth, after);
    }
}

}  // namespace
}  // namespace orvane::testing
