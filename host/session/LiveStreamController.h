#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/session/StreamConfigJob.h"
#include "host/session/StreamStatistics.h"
#include "host/stream/StreamController.h"
#include "host/stream/StreamMedia.h"

namespace orvane {

class SessionCore;
struct SessionState;
struct VirtualDisplayState;

// What a capture stream error leads to.
struct ErrorAction {
    enum class Kind : uint8_t { autoRecover, suppress, failHard };
    Kind kind = Kind::suppress;
    StreamConfig config{};  // autoRecover: the active configuration
    uint64_t sequence = 0;  // autoRecover: the configuration sequence at the error
};

// What a pause leaves of the session's virtual display.
struct PausedDisplayOwnership {
    std::optional<uint64_t> generation{};
    bool ownsCurrentDisplay = false;
    friend bool operator==(const PausedDisplayOwnership&, const PausedDisplayOwnership&) = default;
};

// A session's live streaming side: it holds the session's media path (the
// capture engine, video and audio encoders, cursor tracker and media sender,
// which carries each frame without passing through here), and runs the
// capture pipeline (start with retries, update in place, commit), capture
// error recovery, and the pause and stop jobs with the workspace they leave.
//
// It decides how a stream is brought up or changed and when a capture error
// is retried, recovered or reported; the configuration job decides what is
// captured, the sender what goes on the wire. The staging, rail, focus and
// resize jobs are the workspace side's.
//
// Jobs run on the session's stream executor and wait only through their job
// context. Engine callbacks hold this controller and the session weakly and
// do nothing once either is gone. The controller may outlive its session
// (a workspace disposal job holds it): then only stopCapture and
// resetWindowMagnetWatch are called, and they touch the engines alone.
class LiveStreamController final : public StreamController,
                                   public StreamConfigJobSteps,
                                   public std::enable_shared_from_this<LiveStreamController> {
    struct Passkey {};

  public:
    // Waits of the pipeline; a missed deadline counts as a failed start.
    static constexpr std::chrono::seconds captureCallDeadline{10};
    static constexpr std::chrono::seconds captureStopDeadline{5};
    static constexpr std::chrono::milliseconds recoveryDelay{180};
    static constexpr double recoveryWindowSeconds = 10;
    static constexpr size_t maxRecoveriesInWindow = 2;
    static constexpr std::chrono::seconds leaveAnchorMaxAge{12};

    static std::shared_ptr<LiveStreamController> create(SessionCore& core, LiveStreamEngines engines);
    LiveStreamController(Passkey, SessionCore& core, LiveStreamEngines engines);

    // A session maker's streamController entry: each session gets a
    // controller over the engines `makeEngines` makes for it.
    static std::function<std::shared_ptr<StreamController>(SessionCore&)> maker(
        std::function<LiveStreamEngines(SessionCore&)> makeEngines);

    // --- The pipeline, as the configuration job calls it.
    // True when the pipeline runs with `config` (capped for the path).
    bool applyCapturePipeline(JobContext& job, const StreamConfig& config, bool forceRestart, uint64_t sequence,
                              bool skipSequenceCheck) override;
    // Stops the capture stream and waits for it (bounded).
    void stopCaptureAndWait(JobContext& job) override;
    // Gives up the session's virtual display, if it has one or mirrors.
    void leaveVirtualWorkspace(JobContext& job) override;
    void deactivateWindowMagnet() override { resetWindowMagnetWatch(); }

    // --- Capture errors (the capture engine's onStreamError, tests).
    void handleCaptureStreamError(const CaptureEngineError& error);
    // Under the state lock: what a capture error at media time `now` leads to.
    static ErrorAction captureErrorActionLocked(SessionState& state, bool isFinal, double now);
    // Under the state lock: the stream stops for a pause.
    static PausedDisplayOwnership markStreamPausedLocked(SessionState& state, const VirtualDisplayState& displays);

    // --- StreamController.
    void wirePipelineCallbacks() override;
    void rotationTraceStep(const std::string& line) override;
    void applyStreamConfig(JobContext& job, const StreamConfig& config, bool isStart, uint64_t sequence) override;
    void runPauseStreamJob(JobContext& job) override;
    void runStopStreamJob(JobContext& job) override;
    void requestKeyframe(bool reencodeNow) override;
    void forceKeyframeOnNextFrame() override;
    void forceCursorShapeResend() override;
    void handleLanLinkMetrics(const LanLinkMetrics& metrics) override;
    void handleNack(uint32_t frameID, const std::vector<uint16_t>& missingFragIndices) override;
    BitrateFeedbackDecision bitrateFeedback(const BitrateFeedbackSample& sample) override;
    int64_t sampleWanSendRateKbps() override;
    void updateEncoderBitrate(int64_t kbps) override;
    void statisticsTick() override;
    void detachPipelineCallbacks() override;
    void resetWindowMagnetWatch() override;
    void stopPacers() override;
    void stopCursorTracker() override;
    void invalidateEncoders() override;
    void stopCapture(std::function<void()> done) override;
    StreamEngineFigures engineFigures() const override;

    StreamSender& sender() { return *sender_; }
    const LiveStreamEngines& engines() const { return engines_; }

  private:
    using CaptureResult = ScreenCaptureEngine::Result;
    struct PipelinePlan;

    // Pipeline steps.
    PipelinePlan preparePipeline(const StreamConfig& requested, bool forceRestart);
    ScreenCaptureEngine::StartRequest captureRequest(const PipelinePlan& plan);
    CaptureResult startOrUpdateCapture(JobContext& job, const PipelinePlan& plan, uint64_t sequence,
                                       bool skipSequenceCheck);
    CaptureResult startCaptureWithRetry(JobContext& job, const ScreenCaptureEngine::StartRequest& request,
                                        uint64_t sequence, bool skipSequenceCheck);
    CaptureResult runCaptureCall(JobContext& job, const ScreenCaptureEngine::StartRequest& request, bool update);
    ScreenCaptureEngine::BeforeStartHook prepareEncoderBeforeCaptureStart(const VideoEncoderSettings& settings);
    void reportStartFailure(const CaptureEngineError& error, uint64_t sequence, bool skipSequenceCheck);
    bool finishPipeline(JobContext& job, const PipelinePlan& plan, const CaptureTargetBounds& bounds);
    void restartCursorAndKeyframe(const PipelinePlan& plan, const CaptureTargetBounds& bounds);
    bool isSequenceCurrent(uint64_t sequence, bool skipSequenceCheck) const;
    bool isFinalCaptureError(const CaptureEngineError& error) const;
    bool hasScreenRecordingPermission() const;

    // Capture events.
    void handleCaptureBoundsChanged(const CaptureTargetBounds& bounds);
    void enqueueRecovery(const ErrorAction& action);
    void failStreamHard(const CaptureEngineError& error);

    // Pause and stop.
    void shutDownMedia();
    void resetPacers();

    SessionCore& core_;
    const std::weak_ptr<SessionCore> weakCore_;
    const std::shared_ptr<RotationTrace> trace_;
    const std::shared_ptr<StreamMedia> media_;
    const LiveStreamEngines& engines_;
    const std::shared_ptr<StreamSender> sender_;
    StreamStatistics statistics_;
};

}  // namespace orvane
