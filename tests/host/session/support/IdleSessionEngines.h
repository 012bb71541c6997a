#pragma once

// Do-nothing engines for tests whose sessions need no streaming or workspace
// (and, with IdleInputEngines.h, no input, clipboard, menus or files), and a
// helper that fills the makers a test leaves out with them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/session/SessionServices.h"
#include "host/stream/StreamController.h"
#include "host/stream/StreamSessionPort.h"
#include "host/workspace/WorkspaceController.h"
#include "host/workspace/WorkspaceStreamPort.h"
#include "tests/host/input/support/IdleInputEngines.h"

namespace orvane::testing {

// The stream record's lock over `record` (a fresh one when none is given);
// nothing else happens.
class IdleWorkspaceStreamPort final : public WorkspaceStreamPort {
  public:
    explicit IdleWorkspaceStreamPort(std::shared_ptr<StreamState> record = freshStreamState())
        : record_(std::move(record)) {}
    static std::shared_ptr<StreamState> freshStreamState() {
        return std::make_shared<StreamState>(std::make_shared<SessionLifecycleCell>(),
                                             std::make_shared<MediaLinkCell>());
    }

    bool applyCapturePipelineUnchecked(JobContext&, const StreamConfig&) override { return false; }
    void leaveVirtualWorkspace(JobContext&) override {}
    void forceKeyframeOnNextFrame() override {}
    void reencodeLastFrameAsKeyframe() override {}
    std::optional<std::string> followResizedCapturedWindow(JobContext&, const StreamConfig&, const DisplayRect&,
                                                           uint32_t) override {
        return std::nullopt;
    }
    std::string displayErrorUserMessage(const VirtualDisplayError&) override { return {}; }
    std::shared_ptr<VirtualDisplayWindowMagnet> windowMagnet() override { return nullptr; }

  protected:
    void withWorkspaceState(const std::function<void(WorkspaceStateView&)>& function) override {
        record_->withState([&](StreamStateView& s) {
            auto view = workspaceStateView(s.streaming, s.isAuthenticated, s.isClosed, s.isDisplaced, s.isStreaming);
            function(view);
        });
    }

  private:
    const std::shared_ptr<StreamState> record_;
};

// Streams nothing: capture stops at once and the figures are zero; its
// record is real, over the session's lifecycle (or cells of its own). Tests
// derive from it to script one part of the streaming side.
class IdleStreamController : public StreamController {
  public:
    IdleStreamController()
        : IdleStreamController(std::make_shared<SessionLifecycleCell>(), std::make_shared<MediaLinkCell>()) {}
    IdleStreamController(std::shared_ptr<const SessionLifecycleCell> lifecycle, std::shared_ptr<MediaLinkCell> link)
        : record_(std::make_shared<StreamState>(std::move(lifecycle), std::move(link))) {}
    explicit IdleStreamController(std::shared_ptr<StreamState> record) : record_(std::move(record)) {}

    // The record, for a test to set or read.
    StreamState& streamState() { return *record_; }

    void wirePipelineCallbacks(const std::shared_ptr<WorkspaceController>&) override {}
    std::shared_ptr<WorkspaceStreamPort> workspacePort() override {
        return std::make_shared<IdleWorkspaceStreamPort>(record_);
    }
    void rotationTraceStep(const std::string&) override {}
    void followDisplayManagerTrace() override {}
    std::vector<DisplayInfo> onlineDisplays() override {
        return displaySource ? displaySource() : std::vector<DisplayInfo>{};
    }
    void applyStreamConfig(JobContext&, const StreamConfig&, bool, uint64_t) override {}
    bool applyCapturePipeline(JobContext&, const StreamConfig&, bool, uint64_t, bool) override { return false; }
    void runPauseStreamJob(JobContext&) override {}
    void runStopStreamJob(JobContext&) override {}
    void requestKeyframe(bool) override {}
    void forceKeyframeOnNextFrame() override {}
    void forceCursorShapeResend() override {}
    void handleLanLinkMetrics(const LanLinkMetrics&) override {}
    void handleNack(uint32_t, const std::vector<uint16_t>&) override {}
    BitrateFeedbackDecision bitrateFeedback(const BitrateFeedbackSample&) override { return {}; }
    int64_t sampleWanSendRateKbps() override { return -1; }
    void updateEncoderBitrate(int64_t) override {}
    void statisticsTick() override {}
    void detachPipelineCallbacks() override {}
    void resetWindowMagnetWatch() override {}
    void stopPacers() override {}
    void stopCursorTracker() override {}
    void invalidateEncoders() override {}
    void stopCapture(std::function<void()> done) override {
        if (done) done();
    }
    void disposeWorkspaceAfterClose(WorkspaceCloseRequest) override {}
    StreamEngineFigures engineFigures() const override { return {}; }

    // What onlineDisplays() answers; none: no display. Set before use.
    std::function<std::vector<DisplayInfo>()> displaySource;

  protected:
    StreamState& record() override { return *record_; }

  private:
    const std::shared_ptr<StreamState> record_;
};

class IdleWorkspaceController : public WorkspaceController {
  public:
    void runFocusOrLaunchAppJob(JobContext&, const ControlMessage::FocusOrLaunchApp&) override {}
    void runSplitStageJob(JobContext&, const ControlMessage::SetSplitStage&) override {}
    void runResizeWindowJob(JobContext&, const ControlMessage::ResizeWindow&) override {}
    void ensureWindowRailListener() override {}
    void scheduleWindowRailPush(bool, bool) override {}
    void focusWindowRailItem(const std::string&) override {}
    void closeWindowRailItem(const std::string&) override {}
    void scheduleFocusProbes(bool, std::optional<ScreenPoint>, std::chrono::milliseconds,
                             std::chrono::milliseconds) override {}
    void reconcileFocusWithFrontmostApp() override {}
    void handlePointerClickCompleted(uint8_t, std::optional<ScreenPoint>) override {}
    void handleSyntheticPointerEvent(ScreenPoint) override {}
    void handlePhysicalMouseActivity() override {}
    void handleWindowPulled() override {}
    void installWorkspaceObservers() override {}
    void removeWorkspaceObservers() override {}
    void resetAtClose() override {}
};

// `makers` with every engine it leaves out made by the do-nothing engines
// above; the control-message handler stays as given.
inline SessionEngineMakers withIdleEngines(SessionEngineMakers makers) {
    if (!makers.inputInjector) makers.inputInjector = [] { return std::make_shared<IdleInputInjector>(); };
    if (!makers.clipboardSync) makers.clipboardSync = [] { return std::make_shared<IdleClipboardSync>(); };
    if (!makers.semanticBridge) makers.semanticBridge = [] { return std::make_shared<IdleSemanticBridge>(); };
    if (!makers.fileService) makers.fileService = [] { return std::make_shared<IdleFileService>(); };
    if (!makers.streamController) {
        makers.streamController = [](const std::shared_ptr<StreamSessionPort>& session) {
            return std::make_shared<IdleStreamController>(session->lifecycle(), session->mediaLink());
        };
    }
    if (!makers.workspaceController) {
        makers.workspaceController = [](const std::shared_ptr<WorkspaceSessionPort>&,
                                        const std::shared_ptr<WorkspaceStreamPort>&) {
            return std::make_shared<IdleWorkspaceController>();
        };
    }
    return makers;
}

}  // namespace orvane::testing
