#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common/Log.h"
#include "core/control/StreamConfig.h"
#include "core/rail/OVRailWindowItem.h"
#include "host/api/AppCatalogInterface.h"
#include "host/capture/VirtualDisplaySpec.h"
#include "host/stream/LiveCapturePipeline.h"
#include "host/stream/RotationTrace.h"
#include "host/stream/StreamMedia.h"
#include "host/stream/StreamServices.h"
#include "host/stream/StreamSessionPort.h"
#include "host/stream/StreamState.h"
#include "host/stream/StreamWindowLock.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// Whether a session streams, and whether a display change needs its capture
// started afresh.
struct CaptureRestartCheck {
    bool isStreaming = false;
    bool needsRestart = true;
    friend bool operator==(const CaptureRestartCheck&, const CaptureRestartCheck&) = default;
};

// What a configuration run asks of the stream controller that runs it: the
// session's virtual workspace, the encoders and the window magnet it owns,
// and the focus probes of the session's workspace.
class StreamConfigRunHost {
  public:
    virtual ~StreamConfigRunHost() = default;

    // Stops the capture and gives up the session's virtual display, if it
    // has one or mirrors.
    virtual void leaveVirtualWorkspace(JobContext& job) = 0;
    virtual void invalidateEncoders() = 0;
    virtual void resetWindowMagnetWatch() = 0;
    // The session's workspace probes the focus soon after a start.
    virtual void scheduleStartFocusProbes() = 0;
};

// One configuration job (see LiveStreamController::applyStreamConfig): the
// mode's way to its target (the modes without a display of the session's
// own, the path to the virtual display, the display step, targeting) and
// the hand-off to the capture pipeline and the window lock. Every step
// reads and writes one record of what the job was asked and learnt on its
// way; the object lives for the job alone, on the session's stream
// executor, and borrows everything else from the controller that made it.
//
// It never holds the stream's record lock while it calls the session or the
// pipeline, nor while it waits; the display manager's state is all it reads
// inside that lock, and the manager's lock is then the inner one.
class StreamConfigRun {
  public:
    // How long display work on the session's reconfiguration queue may take
    // before the configuration job goes on without it (the manager's own
    // waits end within a few seconds).
    static constexpr std::chrono::seconds displayReconfigDeadline{15};

    struct Parts {
        StreamSessionPort& session;
        const StreamServices& services;
        StreamState& state;
        const LiveStreamEngines& engines;
        RotationTrace& trace;
        LiveCapturePipeline& pipeline;
        StreamWindowLock& windowLock;
        StreamConfigRunHost& host;
    };
    struct Request {
        JobContext& job;
        const StreamConfig& config;
        bool isStart = false;
        uint64_t sequence = 0;
    };
    StreamConfigRun(Parts parts, Request request);

    // The whole job; it gives up at once when the session is no longer live
    // or (for an update) a newer request was admitted.
    void run();

    // Under the record's lock, with the manager's state read inside it: whether
    // the session streams, and whether its capture must be restarted for a
    // mirrored display changing its mode. It may carry on only when the
    // display (`displayID`) is mirrored onto, and the active configuration's
    // size (`width` × `height`), the capture's pixels and the frame rate of
    // `config` all stay as they are.
    static CaptureRestartCheck captureRestartCheckLocked(const StreamStateView& state,
                                                         const VirtualDisplayState& displays,
                                                         std::optional<uint32_t> displayID, int64_t width,
                                                         int64_t height, int64_t pixelWidth, int64_t pixelHeight,
                                                         const StreamConfig& config);

  private:
    // What the job was asked and what it learnt on its way.
    struct Record {
        JobContext& job;
        const StreamConfig requested;
        // What the capture pipeline finally receives: later steps overwrite its
        // display, size, scale, mode and window.
        StreamConfig working;
        const bool isStart;
        const uint64_t sequence;

        // The rail's focus sequence, the client's latest interaction and the
        // uptime when the display work began: the window lock's checks and the
        // delayed mirror refits compare against them.
        WindowLockMoment lockMoment{};
        // The session streamed from a virtual display of its own before.
        bool hadVirtualDisplay = false;
        // The session mirrored the physical displays, or the manager still does.
        bool mirrorWasActive = false;
        // The front window when a stream starts on a virtual display.
        std::optional<OVRailWindowItem> livePreMirrorAnchor{};
        // The mirrored screen's usable area and windows, taken by this job.
        std::optional<MirrorRefitSnapshot> jobSnapshot{};
        // The windows must be refit after the display change even when its
        // size barely changed.
        bool refitRequested = false;
        // This job stopped the running capture (or left the mirror) before
        // changing the display, so the capture must be restarted.
        bool captureStopped = false;

        // The display step.
        uint32_t previousDisplayID = 0;
        std::optional<DisplayRect> previousViewport{};  // none: the viewport was missing
        std::optional<VirtualDisplaySpec> spec{};
        uint32_t newDisplayID = 0;
        uint64_t generation = 0;
        bool forceMirrorReconfigure = false;
        bool displayChanged = false;
        DisplayRect bounds{};  // the virtual display's, once it reported them

        // Targeting.
        std::optional<std::pair<DisplayRect, DisplayRect>> virtualRefit{};  // new bounds, previous bounds
        std::optional<MirrorRefitRequest> mirrorRefit{};
        bool needsWindowTarget = false;

        void traceStep(RotationTrace& trace, std::string_view label) const {
            if (!isStart) trace.step(label);
        }
    };

    // The modes that need no virtual display of the session's own.
    void runPhysicalDisplay();
    void runTrackpadOnly();
    void runIsolatedSeat();
    // The seat started: its window becomes the capture target.
    void captureRunningSeat(const std::shared_ptr<IsolatedSeatManagerInterface>& seat, uint32_t reportedWindowID);
    void runSingleWindow();
    // Leaves the session's virtual workspace for a capture without one.
    void prepareWithoutVirtualDisplay();
    // The virtual-display modes: the way to the display step (straight, with
    // a fresh mirror snapshot, leaving the mirror, or keeping the rotation's
    // snapshot).
    void runVirtualModes();
    void noteFrontWindowForRotation();
    void takeFreshMirrorSnapshot();
    void keepRotationMirrorSnapshot();
    void leaveMirrorBeforeDisplayStep();
    // The display step: the display acquired (or a silent fallback), the
    // physical displays mirrored onto it, its new bounds awaited.
    void runDisplayStep();
    void mirrorPhysicalDisplays();
    void fallBackToMainDisplay();
    void refuseWithoutVirtualDisplays(const VirtualDisplayError& error);
    // From the display's bounds: the viewport, then what is staged on it.
    void continueOnVirtualDisplay();
    void stageApp();
    void decideMirrorRefit();
    void decideVirtualRefit();
    // The window a single-window capture needs, found or sized; false when
    // the job ended (no window to capture, or the session went).
    bool targetWindow();
    // From a settled display (or the acquisition's fallback): the window
    // target when one is needed, then the capture hand-off and completion.
    void targetWindowAndHandOff();
    void handOffToCapture();
    // The windows' refit and the pipeline side by side: the refit is begun,
    // the pipeline runs meanwhile, then the job waits for the refit too.
    PendingCompletion<bool> refitVirtualStage(JobContext& job, const DisplayRect& targetBounds,
                                              const DisplayRect& previousBounds);
    PendingCompletion<bool> refitMirroredDisplay(JobContext& job, const MirrorRefitRequest& request);
    bool applyCapturePipelineChild(PendingCompletion<bool> refit, bool forceRestart);
    void sendWindowListAfterStart(JobContext& job);
    bool isConfigStale() const;

    StreamSessionPort& session_;
    const StreamServices& services_;
    StreamState& state_;
    const LiveStreamEngines& engines_;
    RotationTrace& trace_;
    LiveCapturePipeline& pipeline_;
    StreamWindowLock& windowLock_;
    StreamConfigRunHost& host_;
    Record run_;
};

// The main physical display; 0 when the list has none.
inline uint32_t mainPhysicalDisplayID(const std::vector<DisplayInfo>& displays) {
    for (const auto& display : displays) {
        if (display.isMain && !display.isVirtual) return display.displayID;
    }
    for (const auto& display : displays) {
        if (!display.isVirtual) return display.displayID;
    }
    return 0;
}

// Runs `work` on the session's display-reconfiguration queue, where display
// work of a session never overlaps, and waits for its result.
template <class F, class T = std::invoke_result_t<F&>>
std::expected<T, JobWaitError> runOnDisplayReconfigQueue(JobContext& job, StreamSessionPort& session, F work,
                                                         std::string_view step) {
    return job.onQueue(session.displayReconfigQueue(), std::move(work), StreamConfigRun::displayReconfigDeadline, step);
}

}  // namespace orvane
