#include "host/stream/LiveStreamController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/common/Log.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/capture/support/CaptureTestBed.h"
#include "tests/host/stream/support/FakeInputInjector.h"
#include "tests/host/stream/support/LiveStreamRig.h"
#include "tests/host/stream/support/SenderTestSupport.h"
#include "tests/host/stream/support/TestCrypto.h"

namespace orvane::testing {
namespace live_stream_controller_test {
namespace {

using namespace std::chrono_literals;
using Session = FakeStreamSessionPort::Session;

// Two small physical displays, so that real frames encode quickly.
DesktopScene streamScene() {
    DesktopScene scene{.hostPid = 1};
    scene.displays = {test::sceneDisplay(1, {0, 0, 640, 360}, 640, 360, 60, true),
                      test::sceneDisplay(2, {640, 0, 480, 320}, 480, 320, 60)};
    scene.apps = {{.pid = 1, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"}};
    return scene;
}

StreamConfig physicalDisplay(uint32_t displayID = 1) {
    return {.mode = CaptureMode::physicalDisplay,
            .width = 640,
            .height = 360,
            .fps = 30,
            .codec = VideoCodecType::h264High,
            .audioCodec = AudioCodecType::lpcm16,
            .targetBitrateKbps = 30000,
            .maxBitrateKbps = 40000,
            .displayID = displayID,
            .preset = QualityPreset::custom};
}

// The live controller over real engines on the simulated desktop, on
// virtual time, behind a fake session port, with the test pattern as the
// picture. The encoder's output comes to the test instead of the sender.
class LiveStreamControllerTest : public ::testing::Test {
  protected:
    LiveStreamControllerTest()
        : desktop(SimulatedDesktop::make(runtime, streamScene())),
          capture(std::make_shared<SimulatedScreenCapture>(runtime, desktop.model)) {
        capture->hooks().setContent(SimulatedCaptureContent::testPattern);
        displays->setOnlineDisplays({{.displayID = 1, .width = 640, .height = 360, .isMain = true},
                                     {.displayID = 2, .width = 480, .height = 320}});
        port->injector = std::make_shared<FakeInputInjector>(log);
        controller = LiveStreamController::create(port, simulatedEngines(runtime, desktop, capture), port->services(),
                                                  port->record());
        controller->wirePipelineCallbacks(nullptr);
        port->engineFigures = [weak = std::weak_ptr<LiveStreamController>(controller)] {
            auto held = weak.lock();
            return held ? held->engineFigures() : StreamEngineFigures{};
        };
        controller->engines().videoEncoder->setOnEncodedFrame([this](const EncodedVideoFrame& frame) {
            std::lock_guard guard(mutex);
            keyframes.push_back(frame.isKeyframe);
        });
    }
    ~LiveStreamControllerTest() override {
        closeLiveStream(*port, *controller);
        runtime.advance(6s);
    }

    template <class F>
    decltype(auto) session(F&& function) {
        return port->withSession(std::forward<F>(function));
    }

    // Runs `body` as a stream job and advances until it returned.
    template <class Body>
    void runJob(Body body, std::chrono::milliseconds step = 10ms) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        port->streamExecutor().enqueue([body, done](JobContext& job) mutable {
            body(job);
            *done = true;
        });
        for (int i = 0; i < 2000 && !*done; ++i) runtime.advance(step);
        ASSERT_TRUE(*done) << "the job did not return";
    }
    bool apply(const StreamConfig& config, bool forceRestart = false) {
        bool applied = false;
        runJob(
            [&](JobContext& job) { applied = controller->applyCapturePipeline(job, config, forceRestart, 0, true); });
        return applied;
    }
    std::vector<ControlMessage> sent() { return port->sentMessages(); }
    std::vector<std::string> statusErrors() {
        std::vector<std::string> texts;
        for (const auto& message : sent()) {
            if (const auto* error = message.get<ControlMessage::StreamStatusError>()) texts.push_back(error->message);
        }
        return texts;
    }
    bool streaming() {
        return session([](const Session& s) { return s.isStreaming; });
    }
    // Whether a keyframe was encoded since the last call.
    bool keyframeSinceLastCall() {
        std::lock_guard guard(mutex);
        const bool any = std::find(keyframes.begin(), keyframes.end(), true) != keyframes.end();
        keyframes.clear();
        return any;
    }
    // In the services' log or the session's.
    bool logged(std::string_view text) const {
        for (const auto& name : log.names()) {
            if (name.find(text) != std::string::npos) return true;
        }
        return port->logged(text);
    }

    VirtualRuntime runtime;
    EventLog log{runtime.clock()};
    std::shared_ptr<FakeVirtualDisplayManager> displays = std::make_shared<FakeVirtualDisplayManager>(log);
    std::shared_ptr<FakeStreamSessionPort> port =
        FakeStreamSessionPort::make(runtime, recordingStreamServices(runtime, log, displays));
    SimulatedDesktop desktop;
    std::shared_ptr<SimulatedScreenCapture> capture;
    std::shared_ptr<LiveStreamController> controller;
    std::mutex mutex;
    std::vector<bool> keyframes;
};

TEST_F(LiveStreamControllerTest, ARelayClientIsCappedAndTheControllerBoundsFollow) {
    session([](Session& s) { s.activePath = NetworkPathKind::encryptedRelay; });
    auto config = physicalDisplay();
    config.fps = 120;
    config.targetBitrateKbps = 20000;
    config.maxBitrateKbps = 40000;
    ASSERT_TRUE(apply(config));

    const auto active = session([](const Session& s) { return s.streaming.activeConfig; });
    EXPECT_EQ(active.fps, 60);
    EXPECT_EQ(active.targetBitrateKbps, 6000);
    EXPECT_EQ(active.maxBitrateKbps, 15000);
    const auto encoder = controller->engines().videoEncoder->debugState();
    EXPECT_EQ(encoder.configuredFPS, 60);
    EXPECT_EQ(encoder.configuredMaxBitrateKbps, 15000);
    EXPECT_DOUBLE_EQ(encoder.configuredPeakBurstMultiplier, 1.15);
    EXPECT_EQ(controller->engines().videoEncoder->currentBitrateKbps(), 6000);
    EXPECT_EQ(controller->engines().cursorTracker->debugState().maxUDPImageBytes, 1000);
    // The controller starts at the capped target and bottoms out at 1200.
    auto abr = controller->sender().abrController();
    EXPECT_EQ(abr->currentBitrateKbps(), 6000);
    for (uint64_t second = 1; second <= 120; ++second) {
        (void)abr->onFeedback(400, 0.3, 50, 500, second * 1'000'000'000);
    }
    EXPECT_EQ(abr->currentBitrateKbps(), 1200);
    // Client input maps onto the captured display.
    EXPECT_TRUE(logged("injector.captureTarget(physicalDisplay, 640x360)"));
    // The report follows the commit, with the size the capture delivers.
    const auto bounds = *controller->engines().captureEngine->activeTargetBounds();
    bool reported = false;
    for (const auto& message : sent()) {
        if (const auto* stats = message.get<ControlMessage::HostStats>()) {
            reported = stats->activeWidth == bounds.pixelWidth && stats->activeHeight == bounds.pixelHeight &&
                       stats->bitrateKbps == 6000;
        }
    }
    EXPECT_TRUE(reported);
}

TEST_F(LiveStreamControllerTest, TheLanPacerRateFollowsTheTargetAndTheParity) {
    session([](Session& s) { s.streaming.hasReceivedLanLinkMetrics = true; });
    auto config = physicalDisplay();
    config.targetBitrateKbps = 30000;
    config.maxBitrateKbps = 30000;
    ASSERT_TRUE(apply(config));
    EXPECT_DOUBLE_EQ(controller->sender().lanVideoPacer().rateLimitBps(), 110e6);  // 66000 raised to the floor
    EXPECT_EQ(controller->engines().cursorTracker->debugState().maxUDPImageBytes, 7800);

    // A dropped frame turns P-frame parity on; an update keeping the controller sees it.
    const auto abr = controller->sender().abrController();
    (void)abr->onLanQualitySample({.rawWireLoss = 0.01, .effectiveFrameDropRate = 0.05});
    ASSERT_GT(abr->currentLanPFrameFecRatio(), 0);
    config.audioCodec = AudioCodecType::lpcm24;
    ASSERT_TRUE(apply(config));
    EXPECT_EQ(controller->sender().abrController(), abr);
    EXPECT_DOUBLE_EQ(controller->sender().lanVideoPacer().rateLimitBps(), 65e6);

    config.targetBitrateKbps = 80000;
    config.maxBitrateKbps = 80000;
    ASSERT_TRUE(apply(config, true));
    EXPECT_DOUBLE_EQ(controller->sender().lanVideoPacer().rateLimitBps(), 150e6);  // 176000 limited
}

TEST_F(LiveStreamControllerTest, AnAudioOnlyUpdateKeepsControllerAndCursorAndForcesAKeyframe) {
    ASSERT_TRUE(apply(physicalDisplay()));
    const auto abr = controller->sender().abrController();
    runtime.advance(3s);  // the resting pointer throttles the tracker
    ASSERT_TRUE(controller->engines().cursorTracker->debugState().isIdleThrottled);
    (void)keyframeSinceLastCall();
    log.clear();

    auto update = physicalDisplay();
    update.audioCodec = AudioCodecType::none;
    ASSERT_TRUE(apply(update));
    EXPECT_EQ(controller->sender().abrController(), abr);
    EXPECT_TRUE(controller->engines().cursorTracker->debugState().isIdleThrottled);
    EXPECT_EQ(controller->engines().audioEncoder->debugState().requestedCodec, AudioCodecType::none);
    EXPECT_TRUE(logged("mute.streaming(false"));
    runtime.advance(200ms);
    EXPECT_TRUE(keyframeSinceLastCall());

    // A new frame rate restarts the tracker; a forced restart rebuilds the controller.
    update.fps = 60;
    ASSERT_TRUE(apply(update));
    EXPECT_FALSE(controller->engines().cursorTracker->debugState().isIdleThrottled);
    ASSERT_TRUE(apply(update, true));
    EXPECT_NE(controller->sender().abrController(), abr);
}

TEST_F(LiveStreamControllerTest, TransientStartFailuresRetryAt140And260And420Ms) {
    ScopedLogCapture logs;
    const CaptureStreamError noStart{.code = CaptureStreamError::failedToStart, .description = "no start"};
    capture->hooks().failNextStart(noStart);
    bool applied = true;
    auto done = std::make_shared<std::atomic<bool>>(false);
    port->streamExecutor().enqueue([&, done](JobContext& job) {
        applied = controller->applyCapturePipeline(job, physicalDisplay(), false, 0, true);
        *done = true;
    });
    // Streams made by then; each failed start is armed again, four in all.
    std::vector<int> attemptsAt;
    std::chrono::milliseconds elapsed{0};
    for (const auto at : {0ms, 139ms, 140ms, 399ms, 400ms, 819ms, 820ms}) {
        runtime.advance(at - elapsed);
        elapsed = at;
        const int made = capture->streamsMade();
        if (made < 4 && (attemptsAt.empty() || made > attemptsAt.back())) capture->hooks().failNextStart(noStart);
        attemptsAt.push_back(made);
    }
    runtime.advance(1s);
    ASSERT_TRUE(*done);
    EXPECT_EQ(attemptsAt, (std::vector<int>{1, 1, 2, 2, 3, 3, 4}));
    EXPECT_FALSE(applied);
    EXPECT_FALSE(streaming());
    EXPECT_EQ(statusErrors(), std::vector<std::string>{"串流异常：no start (code -3802)"});
    const auto retries = logs->messages("OrvaneHost");
    EXPECT_NE(
        std::ranges::find(retries, "Capture start transient failure (attempt 3): no start (code -3802); retrying"),
        retries.end());
    EXPECT_FALSE(logs->contains("(attempt 4)"));
}

TEST_F(LiveStreamControllerTest, FinalStartFailuresAreNeverRetried) {
    struct Case {
        const char* name;
        bool permission;
        std::optional<CaptureStreamError> contentFailure;
        std::string message;
    };
    const Case cases[] = {
        {"no permission", false, std::nullopt,
         "Mac 尚未授予屏幕录制权限，请在「系统设置 → 隐私与安全性 → 屏幕录制」中允许 OrvaneHost。"},
        {"-3801", true, CaptureStreamError{.code = CaptureStreamError::userDeclined, .description = "x"},
         "Mac 屏幕录制权限未生效，请在「系统设置 → 屏幕录制」重新开启并重启 OrvaneHost。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.model->setScreenRecordingAllowed(c.permission);
        if (c.contentFailure) capture->hooks().failNextContentQuery(*c.contentFailure);
        const int before = capture->contentQueryCount();
        const size_t errors = statusErrors().size();
        EXPECT_FALSE(apply(physicalDisplay()));
        runtime.advance(1s);
        EXPECT_EQ(capture->contentQueryCount(), before + 1);
        ASSERT_EQ(statusErrors().size(), errors + 1);
        EXPECT_EQ(statusErrors().back(), c.message);
    }
}

TEST_F(LiveStreamControllerTest, TwoTransientErrorsRecoverAfter180MsAndTheThirdFailsHard) {
    ASSERT_TRUE(apply(physicalDisplay()));
    const CaptureStreamError lost{.code = CaptureStreamError::systemStoppedStream, .description = "lost"};
    for (int recovery = 1; recovery <= 2; ++recovery) {
        SCOPED_TRACE(recovery);
        const int made = capture->streamsMade();
        capture->stopAllStreams(lost);
        runtime.advance(170ms);
        EXPECT_EQ(capture->streamsMade(), made);
        runtime.advance(100ms);
        EXPECT_EQ(capture->streamsMade(), made + 1);
        EXPECT_TRUE(streaming());
        runtime.advance(1s);
    }
    const int made = capture->streamsMade();
    capture->stopAllStreams(lost);
    runtime.advance(1s);
    EXPECT_EQ(capture->streamsMade(), made);
    EXPECT_FALSE(streaming());
    EXPECT_EQ(statusErrors(), std::vector<std::string>{"串流异常：lost (code -3821)"});
    // Ten seconds after the first recovery, a transient error recovers again.
    session([](Session& s) { s.isStreaming = true; });
    runtime.advance(10s);
    controller->handleCaptureStreamError(lost);
    runtime.advance(1s);
    EXPECT_EQ(capture->streamsMade(), made + 1);
}

TEST_F(LiveStreamControllerTest, ErrorsDuringATransitionOrAfterANewRequestDoNothing) {
    ASSERT_TRUE(apply(physicalDisplay()));
    const int made = capture->streamsMade();
    const CaptureStreamError lost{.code = CaptureStreamError::systemStoppedStream, .description = "lost"};
    session([](Session& s) { s.streaming.activeTransitionDepth = 1; });
    controller->handleCaptureStreamError(lost);
    session([](Session& s) {
        EXPECT_TRUE(s.isStreaming);
        EXPECT_TRUE(s.streaming.streamRecoveryTimestamps.empty());
        s.streaming.activeTransitionDepth = 0;
    });
    // A recovery that finds a newer configuration request gives up.
    controller->handleCaptureStreamError(lost);
    session([](Session& s) { ++s.streaming.latestStreamConfigSeq; });
    runtime.advance(1s);
    EXPECT_EQ(capture->streamsMade(), made);
    EXPECT_TRUE(statusErrors().empty());
}

TEST_F(LiveStreamControllerTest, PauseKeepsAnOwnedDisplayForTheGraceTeardownAndStopRemovesIt) {
    ASSERT_TRUE(apply(physicalDisplay()));
    displays->showDisplay(9, 41, false);
    session([](Session& s) {
        s.streaming.createdVirtualDisplayForSession = true;
        s.streaming.ownedVirtualDisplayGeneration = 41;
    });
    runJob([&](JobContext& job) { controller->runPauseStreamJob(job); });
    EXPECT_TRUE(logged("grace(41)"));
    EXPECT_FALSE(logged("displays.destroy"));
    EXPECT_TRUE(logged("injector.releaseAll"));
    EXPECT_FALSE(controller->engines().captureEngine->debugState().hasStream);
    session([](const Session& s) {
        EXPECT_FALSE(s.isStreaming);
        EXPECT_TRUE(s.streaming.didPauseInCurrentSession);
        EXPECT_TRUE(s.streaming.createdVirtualDisplayForSession);
    });

    runJob([&](JobContext& job) { controller->runStopStreamJob(job); });
    EXPECT_TRUE(logged("grace.cancel"));
    EXPECT_TRUE(logged("displays.destroy(41)"));
    session([](const Session& s) {
        EXPECT_FALSE(s.streaming.createdVirtualDisplayForSession);
        EXPECT_FALSE(s.streaming.ownedVirtualDisplayGeneration);
    });
}

TEST_F(LiveStreamControllerTest, PauseAndStopLeaveADisplayTheSessionDoesNotOwn) {
    displays->showDisplay(9, 42, true);  // mirrored, by another session's display
    session([](Session& s) {
        s.streaming.createdVirtualDisplayForSession = true;
        s.streaming.ownedVirtualDisplayGeneration = 41;
    });
    runJob([&](JobContext& job) { controller->runPauseStreamJob(job); });
    runJob([&](JobContext& job) { controller->runStopStreamJob(job); });
    EXPECT_FALSE(logged("grace("));
    EXPECT_FALSE(logged("displays.destroy"));
}

TEST_F(LiveStreamControllerTest, AStartQueuedBeforeAPauseNeverStartsCapture) {
    // The session's dispatcher: a start is admitted with a new sequence; a
    // pause moves the sequence on, then queues its job.
    auto start = [this](const StreamConfig& config) {
        ASSERT_TRUE(admitStreamConfig(*port, controller, config, true));
    };
    auto pause = [this] {
        session([](Session& s) { ++s.streaming.latestStreamConfigSeq; });
        port->streamExecutor().enqueue([this](JobContext& job) { controller->runPauseStreamJob(job); });
    };
    start(physicalDisplay());
    pause();
    runtime.advance(2s);
    EXPECT_EQ(capture->streamsMade(), 0);
    EXPECT_FALSE(streaming());

    // Without the pause the start streams the requested display, and an
    // unknown or virtual one falls back to the main display.
    start(physicalDisplay(77));
    runtime.advance(2s);
    EXPECT_TRUE(streaming());
    EXPECT_EQ(controller->engines().captureEngine->activeTargetBounds()->displayID, std::optional<uint32_t>(1));
}

TEST_F(LiveStreamControllerTest, CapturedFramesReachTheWireWithoutTheSessionLock) {
    auto flow = std::make_shared<RecordingFlow>(runtime.clock());
    session([&](Session& s) {
        s.crypto = std::make_shared<const PairingCrypto>(testCrypto());
        s.udpTarget = flow;
    });
    // Each encoded frame goes on to the sender, as the media path wires it.
    std::atomic<int> frames{0};
    controller->engines().videoEncoder->setOnEncodedFrame([this, &frames](const EncodedVideoFrame& frame) {
        ++frames;
        controller->sender().handleEncodedVideoFrame(frame);
    });
    ASSERT_TRUE(apply(physicalDisplay()));
    runtime.advance(200ms);
    const int framesBefore = frames;
    const size_t sentBefore = flow->sent().size();
    const uint64_t before = port->stateLockAcquisitions();
    for (int i = 0; i < 1000 && frames < framesBefore + 100; ++i) runtime.advance(10ms);
    ASSERT_GE(frames - framesBefore, 100);
    // 100 frames captured, encoded, fragmented, sealed and sent on the LAN
    // path, with audio and cursor beside them: not one state lock.
    EXPECT_EQ(port->stateLockAcquisitions() - before, 0u);
    EXPECT_GE(flow->sent().size() - sentBefore, 100u);
    controller->stopPacers();
}

}  // namespace
}  // namespace live_stream_controller_test
}  // namespace orvane::testing
