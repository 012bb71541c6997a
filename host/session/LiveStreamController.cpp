#include "host/session/LiveStreamController.h"

#include "core/common/Check.h"
#include "host/session/SessionCore.h"

namespace orvane {

std::shared_ptr<LiveStreamController> LiveStreamController::create(SessionCore& core, LiveStreamEngines engines) {
    return std::make_shared<LiveStreamController>(Passkey{}, core, std::move(engines));
}

LiveStreamController::LiveStreamController(Passkey, SessionCore& core, LiveStreamEngines engines)
    : core_(core),
      weakCore_(core.weak_from_this()),
      trace_(makeSessionRotationTrace(core)),
      media_(StreamMedia::create(std::move(engines), core.senderPorts(), trace_)),
      engines_(media_->engines()),
      sender_(media_->sender()),
      statistics_(
          core, *sender_,
          {.encoderDroppedFrames = [encoder = engines_.videoEncoder] { return encoder->droppedFrames(); },
           .updateEncoderBitrate = [encoder = engines_.videoEncoder](int64_t kbps) { encoder->updateBitrate(kbps); }}) {
}

std::function<std::shared_ptr<StreamController>(SessionCore&)> LiveStreamController::maker(
    std::function<LiveStreamEngines(SessionCore&)> makeEngines) {
    return [makeEngines = std::move(makeEngines)](SessionCore& core) -> std::shared_ptr<StreamController> {
        return create(core, makeEngines(core));
    };
}

// --- Wiring.

void LiveStreamController::wirePipelineCallbacks() {
    // Frames, audio and cursor reports go from engine to engine to the sender.
    media_->wireFramePath();
    // Each handler runs only while both this controller and its session live.
    auto& capture = *engines_.captureEngine;
    capture.setOnBoundsChanged([weak = weak_from_this(), weakCore = weakCore_](const CaptureTargetBounds& bounds) {
        auto self = weak.lock();
        auto core = weakCore.lock();
        if (self && core) self->handleCaptureBoundsChanged(bounds);
    });
    capture.setOnStreamError([weak = weak_from_this(), weakCore = weakCore_](const CaptureStreamError& error) {
        auto self = weak.lock();
        auto core = weakCore.lock();
        if (self && core) self->handleCaptureStreamError(error);
    });
}

void LiveStreamController::detachPipelineCallbacks() {
    auto& capture = *engines_.captureEngine;
    capture.setOnBoundsChanged(nullptr);
    capture.setOnVideoFrame(nullptr);
    capture.setOnAudioSample(nullptr);
    capture.setOnStreamError(nullptr);
}

// --- Capture events.

void LiveStreamController::handleCaptureBoundsChanged(const CaptureTargetBounds& bounds) {
    const bool live = core_.withState([&](SessionState& s) {
        if (!s.isLive()) return false;
        s.streaming.activePixelWidth = bounds.pixelWidth;
        s.streaming.activePixelHeight = bounds.pixelHeight;
        return true;
    });
    if (!live) return;
    core_.engines.inputInjector->updateCaptureTarget(bounds.mode, bounds.globalFrame, bounds.windowID);
    engines_.cursorTracker->updateCaptureTarget(bounds.mode, bounds.globalFrame, bounds.windowID);
    const auto& magnet = engines_.windowMagnet;
    if (bounds.mode == CaptureMode::appStage && bounds.displayID) {
        core_.services.physicalMouseFence->activate(*bounds.displayID, bounds.globalFrame);
        if (magnet) magnet->activate(*bounds.displayID, bounds.globalFrame);
    } else {
        core_.services.physicalMouseFence->deactivate();
        if (magnet) magnet->deactivate();
    }
    core_.snapshots.publishSnapshot();
}

void LiveStreamController::rotationTraceStep(const std::string& line) { trace_->step(line); }

// --- Keyframes and feedback.

void LiveStreamController::requestKeyframe(bool reencodeNow) { sender_->requestKeyframe(reencodeNow); }

void LiveStreamController::forceKeyframeOnNextFrame() { engines_.videoEncoder->forceKeyframe(); }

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
                                             double(sample.actualSendKbps), core_.runtime.clock().monotonicNs());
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

void LiveStreamController::stopCapture(std::function<void()> done) {
    engines_.captureEngine->stop([done = std::move(done)] {
        if (done) done();
    });
}

StreamEngineFigures LiveStreamController::engineFigures() const {
    const auto& encoder = *engines_.videoEncoder;
    return {.captureFPS = engines_.captureEngine->captureFPS(),
            .encodeMs = encoder.currentEncodeMs(),
            .bitrateKbps = encoder.currentBitrateKbps(),
            .activeCodec = encoder.activeCodec(),
            .audioCodec = engines_.audioEncoder->effectiveCodec()};
}

}  // namespace orvane
