#include "host/stream/LiveStreamController.h"

#include "core/common/Check.h"
#include "host/stream/CapturePipelinePolicy.h"
#include "host/stream/WorkspaceDisposal.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

constexpr auto fastFocusProbeDelay = 60ms;
constexpr auto settleFocusProbeDelay = 280ms;

}  // namespace

std::shared_ptr<LiveStreamController> LiveStreamController::create(const std::shared_ptr<StreamSessionPort>& session,
                                                                   LiveStreamEngines engines, StreamServices services,
                                                                   std::shared_ptr<StreamState> record) {
    return std::make_shared<LiveStreamController>(Passkey{}, session, std::move(engines), std::move(services),
                                                  std::move(record));
}

LiveStreamController::LiveStreamController(Passkey, const std::shared_ptr<StreamSessionPort>& session,
                                           LiveStreamEngines engines, StreamServices services,
                                           std::shared_ptr<StreamState> record)
    : session_(*session),
      weakSession_(session),
      services_([&] {
          if (!services.isolatedSeatManager) services.isolatedSeatManager = session->isolatedSeat();
          return std::move(services);
      }()),
      state_(record ? std::move(record) : std::make_shared<StreamState>(session->lifecycle(), session->mediaLink())),
      trace_(makeRotationTrace(*session, services_, state_)),
      media_(StreamMedia::create(std::move(engines), session->senderPorts(), trace_)),
      engines_(media_->engines()),
      sender_(media_->sender()),
      statistics_(
          *session, *state_, *sender_,
          {.encoderDroppedFrames = [encoder = engines_.videoEncoder] { return encoder->droppedFrames(); },
           .updateEncoderBitrate = [encoder = engines_.videoEncoder](int64_t kbps) { encoder->updateBitrate(kbps); },
           .reconcileFocusWithFrontmostApp =
               [workspace = workspace_] {
                   if (auto target = workspace->lock()) target->reconcileFocusWithFrontmostApp();
               }}),
      windowLock_(session, services_, state_),
      pipeline_(LiveCapturePipeline::create(
          {.session = session, .services = services_, .state = state_, .media = media_, .statistics = statistics_})) {}

std::function<std::shared_ptr<StreamController>(const std::shared_ptr<StreamSessionPort>&)> LiveStreamController::maker(
    std::function<LiveStreamEngines()> makeEngines, StreamServices services) {
    return [makeEngines = std::move(makeEngines), services = std::move(services)](
               const std::shared_ptr<StreamSessionPort>& session) -> std::shared_ptr<StreamController> {
        return create(session, makeEngines(), services);
    };
}

std::shared_ptr<RotationTrace> LiveStreamController::makeRotationTrace(StreamSessionPort& session,
                                                                       const StreamServices& services,
                                                                       const std::shared_ptr<StreamState>& state) {
    return RotationTrace::create(session.runtime(), services.rotationTraceFile,
                                 [weak = std::weak_ptr<StreamState>(state)] {
                                     auto locked = weak.lock();
                                     if (!locked) return true;
                                     return locked->withState([](const StreamStateView& s) {
                                         return s.streaming.activeConfig.height >= s.streaming.activeConfig.width;
                                     });
                                 });
}

void LiveStreamController::withWorkspaceState(const std::function<void(WorkspaceStateView&)>& function) {
    state_->withState([&](StreamStateView& s) {
        auto view = workspaceStateView(s.streaming, s.isAuthenticated, s.isClosed, s.isDisplaced, s.isStreaming);
        function(view);
    });
}

void LiveStreamController::followDisplayManagerTrace() {
    services_.virtualDisplayManager->setOnTrace([weak = weak_from_this()](const std::string& line) {
        if (auto self = weak.lock()) self->rotationTraceStep("vd: " + line);
    });
}

std::vector<DisplayInfo> LiveStreamController::onlineDisplays() {
    return services_.virtualDisplayManager->listOnlineDisplays();
}

void LiveStreamController::disposeWorkspaceAfterClose(WorkspaceCloseRequest request) {
    WorkspaceDisposal(session_).enqueue({std::move(request), shared_from_this(), services_});
}

// --- Configuration.

void LiveStreamController::applyStreamConfig(JobContext& job, const StreamConfig& config, bool isStart,
                                             uint64_t sequence) {
    StreamConfigRun({.session = session_,
                     .services = services_,
                     .state = *state_,
                     .engines = engines_,
                     .trace = *trace_,
                     .pipeline = *pipeline_,
                     .windowLock = windowLock_,
                     .host = *this},
                    {.job = job, .config = config, .isStart = isStart, .sequence = sequence})
        .run();
}

void LiveStreamController::scheduleStartFocusProbes() {
    // Probes are scheduled on the semantic queue, where their work items live.
    session_.semanticQueue()->async([workspace = workspace_] {
        if (auto target = workspace->lock()) {
            target->scheduleFocusProbes(true, std::nullopt, fastFocusProbeDelay, settleFocusProbeDelay);
        }
    });
}

// --- Wiring.

void LiveStreamController::wirePipelineCallbacks(const std::shared_ptr<WorkspaceController>& workspace) {
    // Frames, audio and cursor reports go from engine to engine to the sender.
    media_->wireFramePath();
    wireWorkspaceHooks(workspace);
    // Each handler runs only while both this controller and its session live.
    auto& capture = *engines_.captureEngine;
    capture.setOnBoundsChanged(
        [weak = weak_from_this(), weakSession = weakSession_](const CaptureTargetBounds& bounds) {
            auto self = weak.lock();
            auto session = weakSession.lock();
            if (self && session) self->handleCaptureBoundsChanged(bounds);
        });
    capture.setOnStreamError([weak = weak_from_this(), weakSession = weakSession_](const CaptureStreamError& error) {
        auto self = weak.lock();
        auto session = weakSession.lock();
        if (self && session) self->handleCaptureStreamError(error);
    });
}

void LiveStreamController::wireWorkspaceHooks(const std::shared_ptr<WorkspaceController>& workspace) {
    const std::weak_ptr<WorkspaceController> weak = workspace;
    workspace_->set(weak);
    auto& injector = session_.inputInjector();
    injector.setOnPointerClickCompleted([weak](uint8_t clickCount, std::optional<Point> point) {
        if (auto target = weak.lock()) target->handlePointerClickCompleted(clickCount, point);
    });
    injector.setOnSyntheticPointerEvent([weak](Point point) {
        if (auto target = weak.lock()) target->handleSyntheticPointerEvent(point);
    });
    services_.physicalMouseFence->setOnPhysicalMouseActivity([weak] {
        if (auto target = weak.lock()) target->handlePhysicalMouseActivity();
    });
    if (const auto& magnet = engines_.windowMagnet) {
        magnet->setOnWindowPulled([weak] {
            if (auto target = weak.lock()) target->handleWindowPulled();
        });
    }
}

void LiveStreamController::detachPipelineCallbacks() {
    auto& capture = *engines_.captureEngine;
    capture.setOnBoundsChanged(nullptr);
    capture.setOnVideoFrame(nullptr);
    capture.setFrameDemand(nullptr);
    capture.setOnAudioSample(nullptr);
    capture.setOnStreamError(nullptr);
}

// --- Capture events.

void LiveStreamController::handleCaptureBoundsChanged(const CaptureTargetBounds& bounds) {
    const bool live = state_->withState([&](StreamStateView& s) {
        if (!s.isLive()) return false;
        s.streaming.activePixelWidth = bounds.pixelWidth;
        s.streaming.activePixelHeight = bounds.pixelHeight;
        return true;
    });
    if (!live) return;
    session_.inputInjector().updateCaptureTarget(bounds.mode, bounds.globalFrame, bounds.windowID);
    engines_.cursorTracker->updateCaptureTarget(bounds.mode, bounds.globalFrame, bounds.windowID);
    const auto& magnet = engines_.windowMagnet;
    if (bounds.mode == CaptureMode::appStage && bounds.displayID) {
        services_.physicalMouseFence->activate(*bounds.displayID, bounds.globalFrame);
        if (magnet) magnet->activate(*bounds.displayID, bounds.globalFrame);
    } else {
        services_.physicalMouseFence->deactivate();
        if (magnet) magnet->deactivate();
    }
    session_.publishSnapshot();
}

void LiveStreamController::rotationTraceStep(const std::string& line) { trace_->step(line); }

// --- Keyframes and feedback.

void LiveStreamController::requestKeyframe(bool reencodeNow) { sender_->requestKeyframe(reencodeNow); }

void LiveStreamController::forceKeyframeOnNextFrame() { engines_.videoEncoder->forceKeyframe(); }

void LiveStreamController::reencodeLastFrameAsKeyframe() { engines_.videoEncoder->reencodeLastFrameAsKeyframe(); }

std::shared_ptr<WorkspaceStreamPort> LiveStreamController::workspacePort() { return shared_from_this(); }

std::shared_ptr<VirtualDisplayWindowMagnet> LiveStreamController::windowMagnet() { return engines_.windowMagnet; }

bool LiveStreamController::applyCapturePipelineUnchecked(JobContext& job, const StreamConfig& config) {
    return applyCapturePipeline(job, config, false, 0, true);
}

bool LiveStreamController::applyCapturePipeline(JobContext& job, const StreamConfig& config, bool forceRestart,
                                                uint64_t sequence, bool skipSequenceCheck) {
    return pipeline_->apply(job, config, forceRestart, sequence, skipSequenceCheck);
}

std::optional<std::string> LiveStreamController::followResizedCapturedWindow(JobContext& job,
                                                                             const StreamConfig& config,
                                                                             const DisplayRect& frame,
                                                                             uint32_t windowID) {
    return pipeline_->followResizedWindow(job, config, frame, windowID);
}

std::string LiveStreamController::displayErrorUserMessage(const VirtualDisplayError& error) {
    return CapturePipelinePolicy::displayErrorUserMessage(error, pipeline_->hasScreenRecordingPermission());
}

void LiveStreamController::forceCursorShapeResend() { engines_.cursorTracker->forceFullShapeResync(); }

void LiveStreamController::handleLanLinkMetrics(const LanLinkMetrics& metrics) {
    statistics_.handleLanLinkMetrics(metrics);
}

void LiveStreamController::statisticsTick() { statistics_.statsTimerTick(); }

void LiveStreamController::handleNack(uint32_t frameID, const std::vector<uint16_t>& missingFragIndices) {
    sender_->handleNack(frameID, missingFragIndices);
}

BitrateFeedbackDecision LiveStreamController::bitrateFeedback(const BitrateFeedbackSample& sample) {
    const auto decision =
        sender_->abrController()->onFeedback(sample.rttMs, sample.lossRate, sample.jitterMs,
                                             double(sample.actualSendKbps), session_.runtime().clock().monotonicNs());
    return {.bitrateKbps = decision.targetBitrateKbps, .wantsKeyframe = decision.shouldRequestKeyframe};
}

int64_t LiveStreamController::sampleWanSendRateKbps() {
    const double kbps = sender_->wanVideoPacer().sampleSendRateKbps();
    return kbps < 0 ? -1 : int64_t(kbps);
}

void LiveStreamController::updateEncoderBitrate(int64_t kbps) { engines_.videoEncoder->updateBitrate(kbps); }

// --- Close and replacement.

void LiveStreamController::resetWindowMagnetWatch() {
    if (engines_.windowMagnet) engines_.windowMagnet->deactivate();
}

void LiveStreamController::stopPacers() {
    sender_->stopPacers();
    sender_->clearRetransmitRing();
}

void LiveStreamController::stopCursorTracker() { engines_.cursorTracker->stop(); }

void LiveStreamController::invalidateEncoders() {
    engines_.videoEncoder->invalidate();
    engines_.audioEncoder->reset();
}

void LiveStreamController::stopCapture(std::function<void()> done) { pipeline_->stopCapture(std::move(done)); }

StreamEngineFigures LiveStreamController::engineFigures() const {
    const auto& encoder = *engines_.videoEncoder;
    return {.captureFPS = engines_.captureEngine->captureFPS(),
            .encodeMs = encoder.currentEncodeMs(),
            .bitrateKbps = encoder.currentBitrateKbps(),
            .sentKbps = sender_->sentKbps(),
            .activeCodec = encoder.activeCodec(),
            .audioCodec = engines_.audioEncoder->effectiveCodec()};
}

}  // namespace orvane
