#include "host/stream/LiveStreamController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/Log.h"
#include "host/capture/SimulatedDesktopParts.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/capture/support/VirtualDisplayTestBed.h"
#include "tests/host/stream/support/FakeInputInjector.h"
#include "tests/host/stream/support/LiveStreamRig.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvane::test::builtInID;
using orvane::test::externalID;
using Session = FakeStreamSessionPort::Session;

// The live controller behind a fake session port, whose displays are the
// real manager's on the simulated desktop (a 1920 × 1080 main display and a
// 2560 × 1440 one), on virtual time, over real engines. The capture
// delivers only idle frames, so nothing is encoded: what the job hands the
// pipeline shows in the capture engine's target and the committed
// configuration.
class StreamConfigJobTest : public ::testing::Test {
  protected:
    StreamConfigJobTest()
        : desktop(SimulatedDesktop::make(runtime, orvane::test::virtualDisplayScene())),
          screenCapture(std::make_shared<SimulatedScreenCapture>(runtime, desktop.model)),
          manager(VirtualDisplayManager::create(virtualDisplayManagerParts(runtime, desktop.services))) {
        screenCapture->hooks().setFrameInfo(FrameInfo{.status = static_cast<int64_t>(FrameStatus::idle)});
        anchors = std::make_shared<ReconnectAnchorCache>(runtime.clock(), [this] { return frontWindow(); });
        auto services = recordingStreamServices(runtime, log, manager);
        services.reconnectAnchors = anchors;
        services.rotationTraceFile = folder / RotationTrace::fileName;
        services.displayBounds = [server = desktop.windowServer](uint32_t id) -> std::optional<DisplayRect> {
            const auto bounds = server->displayBounds(id);
            if (!bounds) return std::nullopt;
            return DisplayRect{bounds->x, bounds->y, bounds->width, bounds->height};
        };
        port = FakeStreamSessionPort::make(runtime, std::move(services));
        port->injector = std::make_shared<FakeInputInjector>(log);
        controller = LiveStreamController::create(port, simulatedEngines(runtime, desktop, screenCapture));
        controller->wirePipelineCallbacks();
        // The display manager's trace joins the session's, as a starting session wires it.
        manager->setOnTrace([weak = std::weak_ptr<LiveStreamController>(controller)](const std::string& line) {
            if (auto held = weak.lock()) held->rotationTraceStep("vd: " + line);
        });
        port->withSession([](Session& s) { s.streaming.activeConfig = StreamConfig{}; });
        trace = controller->rotationTrace();
    }
    ~StreamConfigJobTest() override {
        manager->setOnTrace(nullptr);
        closeLiveStream(*port, *controller);
        runtime.advance(5s);
    }

    template <class F>
    decltype(auto) session(F&& function) {
        return port->withSession(std::forward<F>(function));
    }

    // Admits a request as the dispatcher does and runs its job to its end.
    uint64_t run(const StreamConfig& config, bool isStart) {
        const auto sequence = session([](Session& s) { return ++s.streaming.latestStreamConfigSeq; });
        bool done = false;
        port->streamExecutor().enqueue([&](JobContext& job) {
            controller->applyStreamConfig(job, config, isStart, sequence);
            done = true;
        });
        for (int step = 0; step < 20'000 && !done; ++step) runtime.advance(1ms);
        EXPECT_TRUE(done) << "the job did not end";
        return sequence;
    }

    std::vector<ControlMessage> sent() { return port->sentMessages(); }
    // The messages sent since the last call, by case name.
    std::vector<std::string> freshCases() {
        const auto all = sent();
        std::vector<std::string> names;
        for (size_t i = seen; i < all.size(); ++i) names.emplace_back(all[i].caseName());
        seen = all.size();
        return names;
    }
    // The display the capture engine takes; none before a start.
    std::optional<uint32_t> capturedDisplayID() {
        const auto bounds = controller->engines().captureEngine->activeTargetBounds();
        return bounds ? bounds->displayID : std::nullopt;
    }
    SessionStreamingState streaming() {
        return session([](const Session& s) { return s.streaming; });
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
        return StreamConfig{.mode = CaptureMode::virtualDisplay, .width = width, .height = height, .scaleFactor = 2};
    }
    static StreamConfig physicalDisplay(std::optional<uint32_t> displayID) {
        return StreamConfig{
            .mode = CaptureMode::physicalDisplay, .width = 1920, .height = 1080, .displayID = displayID};
    }

    VirtualRuntime runtime;
    EventLog log{runtime.clock()};
    SimulatedDesktop desktop;
    std::shared_ptr<SimulatedScreenCapture> screenCapture;
    std::shared_ptr<VirtualDisplayManager> manager;
    TemporaryFolder folder;
    std::shared_ptr<ReconnectAnchorCache> anchors;
    std::shared_ptr<FakeStreamSessionPort> port;
    std::shared_ptr<LiveStreamController> controller;
    std::shared_ptr<RotationTrace> trace;
    size_t seen = 0;
    int frontWindowReads = 0;
    std::function<void()> onFrontWindowRead;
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
    desktop.virtualDisplays->setClassAvailable(VirtualDisplayClass::display, false);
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

TEST_F(StreamConfigJobTest, AModeNotBuiltYetLeavesTheStreamAsItWas) {
    ScopedLogCapture capture;
    const auto before = streaming().activeConfig;
    for (const auto mode : {CaptureMode::appStage, CaptureMode::virtualMirror, CaptureMode::trackpadOnly}) {
        run(StreamConfig{.mode = mode, .width = 1194, .height = 834}, true);
    }
    EXPECT_EQ(screenCapture->streamsMade(), 0);
    EXPECT_EQ(freshCases(), std::vector<std::string>{});
    EXPECT_EQ(streaming().activeConfig, before);
    EXPECT_EQ(streaming().activeTransitionDepth, 0);
    EXPECT_EQ(capture->messages("StreamConfig").size(), 3u);
    EXPECT_FALSE(manager->currentDisplayID());
}

TEST_F(StreamConfigJobTest, AFailedPipelineEndsTheStartWithoutAWindowList) {
    desktop.model->setScreenRecordingAllowed(false);
    run(physicalDisplay(std::nullopt), true);
    EXPECT_EQ(freshCases(), std::vector<std::string>{"streamStatusError"});
    EXPECT_FALSE(logged("focusProbes"));
}

// The short sections the jobs share.
TEST(StreamStateSections, RotationResumeStateGoesOnlyToACurrentJob) {
    SessionStreamingState streaming;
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
        endTransitionLocked(streaming);
        EXPECT_EQ(streaming.activeTransitionDepth, after);
    }
}

}  // namespace
}  // namespace orvane::testing
