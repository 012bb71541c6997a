#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rail/OVRailWindowItem.h"
#include "host/api/AppCatalogInterface.h"
#include "host/stream/LiveCapturePipeline.h"
#include "host/stream/StreamConfigRun.h"
#include "host/stream/StreamController.h"
#include "host/stream/StreamMedia.h"
#include "host/stream/StreamServices.h"
#include "host/stream/StreamSessionPort.h"
#include "host/stream/StreamStatistics.h"
#include "host/stream/StreamWindowLock.h"

namespace orvane {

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

// A session's live streaming side. It owns the session's media path (the
// capture engine, video and audio encoders, cursor tracker and media sender,
// which carries each frame without passing through here), its capture
// pipeline (LiveCapturePipeline: start with retries, update in place,
// commit) and its side of the window lock (StreamWindowLock), and sequences
// them: each configuration job is one StreamConfigRun it makes and runs,
// and it runs capture error recovery and the pause and stop jobs with the
// workspace they leave.
//
// Between them they decide what is captured, how a stream is brought up or
// changed and when a capture error is retried, recovered or reported; the
// sender decides what goes on the wire. The staging, rail, focus and resize
// jobs are the workspace side's. It reaches the session only through the
// session's StreamSessionPort, and owns the stream's record (StreamState):
// it never takes the session's state lock.
//
// Jobs run on the session's stream executor, as straight-line code, and wait
// only through their job context. Engine callbacks hold this controller (the
// capture's start hook: its pipeline) and the session weakly and do nothing
// once either is gone. The controller may outlive its session (a workspace
// disposal job holds it): then only stopCapture and resetWindowMagnetWatch
// are called, and they touch the engines alone.
class LiveStreamController final : public StreamController,
                                   public WorkspaceStreamPort,
                                   private StreamConfigRunHost,
                                   public std::enable_shared_from_this<LiveStreamController> {
    struct Passkey {};

  public:
    // A transient capture error restarts the pipeline after the delay, at
    // most twice in the window.
    static constexpr std::chrono::milliseconds recoveryDelay{180};
    static constexpr double recoveryWindowSeconds = 10;
    static constexpr size_t maxRecoveriesInWindow = 2;
    static constexpr std::chrono::seconds leaveAnchorMaxAge{12};

    // A controller over `engines` for the session behind `session`, which it
    // holds weakly, with the app-wide `services` it captures and rearranges
    // (the session never sees them). Its record is made over the session's
    // lifecycle and media link, unless one made over them is given (a test
    // that sets the record beside a fake session).
    static std::shared_ptr<LiveStreamController> create(const std::shared_ptr<StreamSessionPort>& session,
                                                        LiveStreamEngines engines, StreamServices services,
                                                        std::shared_ptr<StreamState> record = nullptr);
    LiveStreamController(Passkey, const std::shared_ptr<StreamSessionPort>& session, LiveStreamEngines engines,
                         StreamServices services, std::shared_ptr<StreamState> record);

    // A session maker's streamController entry: each session gets a
    // controller over the engines `makeEngines` makes for it and `services`.
    static std::function<std::shared_ptr<StreamController>(const std::shared_ptr<StreamSessionPort>&)> maker(
        std::function<LiveStreamEngines()> makeEngines, StreamServices services);

    // --- Capture errors (the capture engine's onStreamError, tests).
    void handleCaptureStreamError(const CaptureEngineError& error);
    // Under the record's lock: what a capture error at media time `now` leads to.
    static ErrorAction captureErrorActionLocked(StreamStateView& state, bool isFinal, double now);
    // Under the record's lock: the stream stops for a pause.
    static PausedDisplayOwnership markStreamPausedLocked(StreamStateView& state, const VirtualDisplayState& displays);

    // --- StreamController.
    void wirePipelineCallbacks(const std::shared_ptr<WorkspaceController>& workspace) override;
    std::shared_ptr<WorkspaceStreamPort> workspacePort() override;

    // --- WorkspaceStreamPort.
    bool applyCapturePipelineUnchecked(JobContext& job, const StreamConfig& config) override;
    // Gives up the session's virtual display, if it has one or mirrors.
    void leaveVirtualWorkspace(JobContext& job) override;
    void reencodeLastFrameAsKeyframe() override;
    std::optional<std::string> followResizedCapturedWindow(JobContext& job, const StreamConfig& config,
                                                           const DisplayRect& frame, uint32_t windowID) override;
    std::string displayErrorUserMessage(const VirtualDisplayError& error) override;
    std::shared_ptr<VirtualDisplayWindowMagnet> windowMagnet() override;
    void rotationTraceStep(const std::string& line) override;
    void followDisplayManagerTrace() override;
    std::vector<DisplayInfo> onlineDisplays() override;
    // Brings the stream to what `config` asks: the job of one `startStream`
    // (isStart) or `updateStreamConfig`. It gives up at once when the
    // session is no longer live or (for an update) a newer request was
    // admitted, and is counted in activeTransitionDepth until it returns.
    //
    // By mode:
    // - `trackpadOnly`: the capture, cursor and encoders stop, the speakers
    //   are no longer muted for the stream, the virtual workspace is left,
    //   the client's pointer maps onto the main display, and the session
    //   counts as streaming without a picture.
    // - `isolatedSeat`: the virtual workspace is left; without a seat
    //   manager the client is told so; otherwise it gets the seat's status
    //   (read on the main queue), and a seat that is not installed gets its
    //   status text or the install hint. An installed seat is started (main
    //   queue, bounded wait) and its window becomes the capture target; a
    //   failed start is reported as "独立席位启动失败：" and the reason.
    // - `physicalDisplay`, `singleWindow`: the virtual workspace is left. A
    //   physical display request that is absent, unknown or virtual means
    //   the main display (a session that had a virtual display sends the new
    //   `displayList`). A window capture takes the named window, else the
    //   front window of the named app, focused and sized to the request;
    //   with neither, the client is told and the capture stays as it was.
    // - `virtualDisplay`, `virtualMirror`, `appStage`: the way to the
    //   display is straight; for a mirror not yet in place, keeping the
    //   windows' frames and the main display's layout first; for a virtual
    //   display or app stage while the physical displays are mirrored (by
    //   whoever), stopping the capture, letting go of the mirror and, 200 ms
    //   later, putting the windows back where they were; for a turning
    //   mirror, keeping the layout from before the first of quick rotations.
    //   A `virtualMirror` or `virtualDisplay` start notes the window in
    //   front; an update larger than a small one (same mode and orientation,
    //   at most 48 pixels either way), or one that turns a mirror, notes it
    //   once per rotation for the window lock. Then the display: an app
    //   stage's old windows are recorded; a mirror that cannot change its
    //   mode in place stops a capture that would not carry on unchanged
    //   (captureRestartCheckLocked); the display is acquired on the
    //   reconfiguration queue (a failure falls back silently: an app stage
    //   that named a window or app to that window alone, anything else to
    //   the main display); `virtualMirror` mirrors the physical displays onto
    //   it (forced unless the same mirror stays) and repairs the Dock, at
    //   once for the same mirror and else 140 ms later, or logs a refused
    //   mirror and streams the display unmirrored. The client gets
    //   `displayList` when the display set or its mirroring changed, and the
    //   job waits for the display's bounds. An app stage arms the pointer
    //   fence and the window magnet and places the app's window (on a stage
    //   under 900 points wide only this app's windows stay; a window that
    //   cannot be placed is streamed alone). A display whose size changed by
    //   more than 12 points has its windows refit (stage windows in
    //   `virtualDisplay` mode when there are any; the mirrored screen's
    //   windows, or when a refit was asked for, with the rotation's saved
    //   snapshot) while the pipeline starts, and the job waits for both.
    // A start then resumes the window lock (the window the client named,
    // else the one in front before a mirror began, else the one saved at
    // the last teardown; not for `trackpadOnly` or `isolatedSeat`), sends
    // `windowList` and asks for focus probes; a mirrored refit is repeated
    // 200 and 520 ms later unless anyone acted. An update opens a rotation
    // trace (tag: the sequence) and, when it moved the windows, has the lock
    // check the front window it noted. A job overtaken by a newer request
    // takes back no anchor and repeats no refit.
    void applyStreamConfig(JobContext& job, const StreamConfig& config, bool isStart, uint64_t sequence) override;
    // Starts or updates the pipeline for a settled target; true when it runs
    // with `config` (capped for the path): LiveCapturePipeline::apply.
    bool applyCapturePipeline(JobContext& job, const StreamConfig& config, bool forceRestart, uint64_t sequence,
                              bool skipSequenceCheck) override;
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
    void disposeWorkspaceAfterClose(WorkspaceCloseRequest request) override;
    StreamEngineFigures engineFigures() const override;

    StreamSender& sender() { return *sender_; }
    const LiveStreamEngines& engines() const { return engines_; }
    const std::shared_ptr<RotationTrace>& rotationTrace() const { return trace_; }
    // The session's side of the window lock, whose checks outlive the jobs.
    StreamWindowLock& windowLock() { return windowLock_; }

    // The session's rotation trace: the services' file, the active
    // configuration's orientation.
    static std::shared_ptr<RotationTrace> makeRotationTrace(StreamSessionPort& session, const StreamServices& services,
                                                            const std::shared_ptr<StreamState>& state);

  protected:
    StreamState& record() override { return *state_; }
    void withWorkspaceState(const std::function<void(WorkspaceStateView&)>& function) override;

  private:
    // --- StreamConfigRunHost (the other three are public above).
    void scheduleStartFocusProbes() override;

    // The injector's, the fence's and the magnet's reports go to the workspace.
    void wireWorkspaceHooks(const std::shared_ptr<WorkspaceController>& workspace);
    // Capture events.
    void handleCaptureBoundsChanged(const CaptureTargetBounds& bounds);
    void enqueueRecovery(const ErrorAction& action);

    // Pause and stop.
    void shutDownMedia();
    void resetPacers();

    // The session's workspace, which this controller calls directly: set
    // once when the pipeline is wired, held weakly, read from any thread.
    class WorkspaceHandle {
      public:
        void set(std::weak_ptr<WorkspaceController> workspace) {
            std::lock_guard guard(mutex_);
            workspace_ = std::move(workspace);
        }
        std::shared_ptr<WorkspaceController> lock() const {
            std::lock_guard guard(mutex_);
            return workspace_.lock();
        }

      private:
        mutable std::mutex mutex_;
        std::weak_ptr<WorkspaceController> workspace_;
    };

    StreamSessionPort& session_;
    const std::weak_ptr<StreamSessionPort> weakSession_;
    const StreamServices services_;
    const std::shared_ptr<WorkspaceHandle> workspace_ = std::make_shared<WorkspaceHandle>();
    // The stream's record of the session; timers and callbacks that outlive
    // a job hold it, never the session's state.
    const std::shared_ptr<StreamState> state_;
    const std::shared_ptr<RotationTrace> trace_;
    const std::shared_ptr<StreamMedia> media_;
    const LiveStreamEngines& engines_;
    const std::shared_ptr<StreamSender> sender_;
    StreamStatistics statistics_;
    StreamWindowLock windowLock_;
    const std::shared_ptr<LiveCapturePipeline> pipeline_;
};

}  // namespace orvane
