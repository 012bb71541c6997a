#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/control/ControlMessage.h"
#include "core/control/DisplayInfo.h"
#include "core/control/LanLinkMetrics.h"
#include "core/control/StreamConfig.h"
#include "core/control/StreamModel.h"
#include "host/stream/StreamState.h"
#include "host/stream/VirtualWorkspaceClosePolicy.h"
#include "host/workspace/WorkspaceController.h"
#include "host/workspace/WorkspaceStreamPort.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// The figures of the session's own engines that a snapshot shows, each read
// under its engine's lock.
struct StreamEngineFigures {
    double captureFPS = 0;
    double encodeMs = 0;
    int64_t bitrateKbps = 0;  // the encoder's target
    int64_t sentKbps = 0;     // measured on the wire over the last second
    VideoCodecType activeCodec = VideoCodecType::hevcMain10;
    AudioCodecType audioCodec = AudioCodecType::aacELD;
    friend bool operator==(const StreamEngineFigures&, const StreamEngineFigures&) = default;
};

// What the bitrate controller makes of one client feedback.
struct BitrateFeedbackDecision {
    int64_t bitrateKbps = 0;
    bool wantsKeyframe = false;
    friend bool operator==(const BitrateFeedbackDecision&, const BitrateFeedbackDecision&) = default;
};

// What the stream's record shows of a session in a snapshot.
struct StreamStateFigures {
    bool isStreaming = false;
    CaptureMode activeMode = CaptureMode::virtualMirror;
    int64_t activeWidth = 0;  // the capture's pixels, or the configuration's before the first frame
    int64_t activeHeight = 0;
    double clientRttMs = 0;
    double clientLossRate = 0;  // a fraction
    double clientDecodeMs = 0;
    double clientPresentedFPS = 0;
    friend bool operator==(const StreamStateFigures&, const StreamStateFigures&) = default;
};

// What a session's close takes out of the stream's record in one step.
struct StreamStateAtClose {
    bool createdDisplay = false;
    bool mirrorActive = false;
    std::optional<uint64_t> ownedGeneration{};
    bool explicitStopRequested = false;
    friend bool operator==(const StreamStateAtClose&, const StreamStateAtClose&) = default;
};

// What a session's close hands its stream for the virtual workspace: the
// session, what it owned at the close, what becomes of the workspace and the
// owner's grace teardown.
struct WorkspaceCloseRequest {
    std::string sessionID;
    std::optional<uint64_t> ownedGeneration;
    bool createdDisplay = false;
    bool mirrorActive = false;
    VirtualWorkspaceClosePolicy policy = VirtualWorkspaceClosePolicy::handoffToReplacementSession;
    std::function<void(std::optional<uint64_t> generation)> onScheduleGraceTeardown;
};

// One client feedback as the bitrate controller takes it; an actual send
// rate of -1 means not measured.
struct BitrateFeedbackSample {
    double rttMs = 0;
    double lossRate = 0;
    double jitterMs = 0;
    int64_t actualSendKbps = -1;
};

// A session's streaming side as the session calls it: the engines it owns
// (capture, encoders, cursor, window magnet, pacers, fragmenters, bitrate
// control), the jobs and hooks that drive them, and the stream's record
// (StreamState): what is streamed, the virtual display it owns, client
// feedback, rotation and interaction bookkeeping. The workspace jobs and
// pushes are the WorkspaceController's (host/workspace). The lifecycle
// decides when; this side decides how, and alone holds the stream's state:
// the session asks it through the narrow calls below and never reads the
// record. Every operation may be called from any thread unless it says
// otherwise; none is called with the session's state lock held, and none
// takes it. Jobs run on the session's stream executor and give up when the
// session is no longer live or their sequence is stale.
class StreamController {
  public:
    virtual ~StreamController() = default;

    // --- What the session asks of the stream's record (each one step under
    // the record's lock).
    // Whether the session streams (a picture, or the trackpad alone).
    bool isStreaming();
    // The active configuration's mode (the negotiated one before a stream).
    CaptureMode activeCaptureMode();
    // The active configuration while the session is live and streams it.
    std::optional<StreamConfig> streamingConfig();
    // The hello's negotiated configuration becomes the active one.
    void adoptNegotiatedConfig(const StreamConfig& config);
    // A start or update admitted while the session is live: the client's stop
    // no longer stands, and the request gets the next configuration sequence
    // (queued jobs with an older one give up). Nothing once it is not live.
    std::optional<uint64_t> admitConfigRequest();
    // A pause or stop: queued configuration jobs and a pending rotation
    // anchor are stale; a stop also records that the client asked for it.
    void noteStreamInterrupted(bool explicitStop);
    // The user acted (a focus-or-launch, a rail focus with `railFocus`, a
    // USB touch) at `uptime` seconds: the window lock stands back, and a
    // rotation's pending anchor is stale.
    void noteUserInteraction(double uptime, bool railFocus);
    // One client feedback: its figures are kept, and off a local path whose
    // LAN metrics drive the bitrate, the bitrate controller's answer sets the
    // encoder's bitrate and, spaced, asks for a keyframe.
    void handleClientFeedback(const ControlMessage::ClientFeedback& feedback, MonotonicTime now);
    StreamStateFigures stateFigures();
    // The close's one step: what the disposal needs is taken, the session
    // stops streaming and its split layout goes.
    StreamStateAtClose takeStateAtClose();
    // After a close: queued jobs find their sequence stale, and no
    // transition, recovery, display-list push or rotation is pending.
    void resetStreamBookkeeping();
    // A successor took over: the session no longer streams.
    void noteSessionDisplaced();
    // What a disposal job that ran after the close takes again: a stream job
    // that ran meanwhile may have set it.
    StreamStateAtClose takeVirtualDisplayOwnership();

    // --- Construction and start.
    // Installs the owned engines' callbacks, each holding the session weakly,
    // and points the injector's click and pointer reports, the fence's
    // physical-mouse report and the magnet's pull at `workspace`, weakly.
    virtual void wirePipelineCallbacks(const std::shared_ptr<WorkspaceController>& workspace) = 0;
    // What the session's workspace asks of this side.
    virtual std::shared_ptr<WorkspaceStreamPort> workspacePort() = 0;
    // One line of the virtual display manager's trace ("vd: " already in front).
    virtual void rotationTraceStep(const std::string& line) = 0;
    // The virtual display manager's trace goes to this stream's rotation
    // trace from now on (the manager is shared: the latest caller has it).
    virtual void followDisplayManagerTrace() = 0;
    // The displays a client may stream, for the display list.
    virtual std::vector<DisplayInfo> onlineDisplays() = 0;

    // --- Stream jobs (on the stream executor).
    virtual void applyStreamConfig(JobContext& job, const StreamConfig& config, bool isStart, uint64_t sequence) = 0;
    // Starts or updates the capture pipeline for a settled target; true when
    // it runs with the new configuration.
    virtual bool applyCapturePipeline(JobContext& job, const StreamConfig& config, bool forceRestart, uint64_t sequence,
                                      bool skipSequenceCheck) = 0;
    virtual void runPauseStreamJob(JobContext& job) = 0;
    virtual void runStopStreamJob(JobContext& job) = 0;

    // --- Keyframes and feedback.
    virtual void requestKeyframe(bool reencodeNow) = 0;
    // The encoder's next frame is a keyframe (its pendingForceKeyframe).
    virtual void forceKeyframeOnNextFrame() = 0;
    // The cursor tracker's next report carries the full shape (its
    // forceNextShapeSend), for a client that just moved to a new path or
    // asked for a keyframe.
    virtual void forceCursorShapeResend() = 0;
    virtual void handleLanLinkMetrics(const LanLinkMetrics& metrics) = 0;
    virtual void handleNack(uint32_t frameID, const std::vector<uint16_t>& missingFragIndices) = 0;
    // The bitrate controller's answer to one feedback, under the
    // controller's own lock; callers may hold the stream's state lock.
    virtual BitrateFeedbackDecision bitrateFeedback(const BitrateFeedbackSample& sample) = 0;
    // The WAN pacer's wire rate since its previous sample, or -1 before
    // 0.25 s have passed; callers may hold the stream's state lock.
    virtual int64_t sampleWanSendRateKbps() = 0;
    // The video encoder's target bitrate.
    virtual void updateEncoderBitrate(int64_t kbps) = 0;

    // --- Timers.
    // The 1-second statistics tick, on the control queue.
    virtual void statisticsTick() = 0;

    // --- Close and replacement.
    // Clears the capture engine's and the input injector's callbacks, each
    // under its own lock.
    virtual void detachPipelineCallbacks() = 0;
    // Resets the window magnet's watch state and cancels its watch timer.
    virtual void resetWindowMagnetWatch() = 0;
    // Both video pacers; idempotent.
    virtual void stopPacers() = 0;
    virtual void stopCursorTracker() = 0;
    // The video encoder's invalidate() (on its queue) and the audio
    // encoder's reset().
    virtual void invalidateEncoders() = 0;
    // Stops the capture stream; `done` runs once, from any thread.
    virtual void stopCapture(std::function<void()> done) = 0;
    // After every stream job queued before it, decides what becomes of the
    // closed session's virtual workspace (on the stream executor).
    virtual void disposeWorkspaceAfterClose(WorkspaceCloseRequest request) = 0;

    // --- Snapshots.
    virtual StreamEngineFigures engineFigures() const = 0;

  protected:
    // The stream's record, which this controller owns.
    virtual StreamState& record() = 0;
};

}  // namespace orvane
