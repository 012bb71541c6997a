#include "host/session/LiveStreamController.h"

#include "core/common/Check.h"
#include "host/session/SessionCore.h"

namespace orvane {

LiveStreamEngines LiveStreamEngines::make(const Parts& parts) {
    auto videoEncoder = VideoEncoder::create({.runtime = parts.runtime, .sessionFactory = parts.compressionSessions});
    if (parts.nightShiftFilter) videoEncoder->setNightShiftFilter(parts.nightShiftFilter);
    auto screenCapture = parts.screenCapture;
    return {
        .captureEngine = ScreenCaptureEngine::create(
            {.runtime = parts.runtime, .screenCapture = screenCapture, .windowServer = parts.windowServer}),
        .videoEncoder = std::move(videoEncoder),
        .audioEncoder = AudioEncoder::create({.runtime = parts.runtime, .converterFactory = parts.audioConverters}),
        .cursorTracker = CursorTracker::create(
            {.runtime = parts.runtime, .cursorSource = parts.cursorSource, .windowServer = parts.windowServer}),
        .hasScreenRecordingPermission = [screenCapture] { return screenCapture->preflightAccess(); },
    };
}

std::shared_ptr<LiveStreamController> LiveStreamController::create(SessionCore& core, LiveStreamEngines engines) {
    ORVANE_CHECK(engines.captureEngine && engines.videoEncoder && engines.audioEncoder && engines.cursorTracker)
        << "a live stream needs its four engines";
    return std::make_shared<LiveStreamController>(Passkey{}, core, std::move(engines));
}

namespace {

// The sender's keyframe controls reach the encoder weakly: the encoder's
// output reaches the sender, and neither keeps the other alive.
StreamSender::Options senderOptions(const std::shared_ptr<VideoEncoder>& encoder) {
    std::weak_ptr<VideoEncoder> weak = encoder;
    return {.reencodeLastFrameAsKeyframe =
                [weak] {
                    if (auto locked = weak.lock()) locked->reencodeLastFrameAsKeyframe();
                },
            .forceKeyframe =
                [weak] {
                    if (auto locked = weak.lock()) locked->forceKeyframe();
                }};
}

}  // namespace

LiveStreamController::LiveStreamController(Passkey, SessionCore& core, LiveStreamEngines engines)
    : core_(core),
      weakCore_(core.weak_from_this()),
      engines_(std::move(engines)),
      sender_(StreamSender::make(core.senderPorts(), senderOptions(engines_.videoEncoder))),
      statistics_(
          core, *sender_,
          {.encoderDroppedFrames = [encoder = engines_.videoEncoder] { return encoder->droppedFrames(); },
           .updateEncoderBitrate = [encoder = engines_.videoEncoder](int64_t kbps) { encoder->updateBitrate(kbps); }}),
      trace_(RotationTrace::forSession(core)) {}

std::function<std::shared_ptr<StreamController>(SessionCore&)> LiveStreamController::maker(
    std::function<LiveStreamEngines(SessionCore&)> makeEngines) {
    return [makeEngines = std::move(makeEngines)](SessionCore& core) -> std::shared_ptr<StreamController> {
        return create(core, makeEngines(core));
    };
}

// --- Wiring.

void LiveStreamController::wirePipelineCallbacks() {
    // Each handler runs only while both this controller and its session live.
    auto bind = [weak = weak_from_this(), weakCore = weakCore_](auto member) {
        return [weak, weakCore, member](const auto&... args) {
            auto self = weak.lock();
            auto core = weakCore.lock();
            if (self && core) ((*self).*member)(args...);
        };
    };
    auto& capture = *engines_.captureEngine;
    capture.setOnBoundsChanged(bind(&LiveStreamController::handleCaptureBoundsChanged));
    capture.setOnVideoFrame(bind(&LiveStreamController::handleCapturedVideoFrame));
    capture.setOnAudioSample(bind(&LiveStreamController::handleCapturedAudioSample));
    capture.setOnStreamError([weak = weak_from_this(), weakCore = weakCore_](const CaptureStreamError& error) {
        auto self = weak.lock();
        auto core = weakCore.lock();
        if (self && core) self->handleCaptureStreamError(error);
    });
    engines_.videoEncoder->setOnEncodedFrame([weak = weak_from_this(), weakCore = weakCore_](EncodedVideoFrame frame) {
        auto self = weak.lock();
        auto core = weakCore.lock();
        if (self && core) self->handleEncodedVideoFrame(std::move(frame));
    });
    std::weak_ptr<StreamSender> sender = sender_;
    engines_.audioEncoder->setOnEncodedAudio([sender](const AudioFramePacket& packet) {
        if (auto locked = sender.lock()) locked->sendAudioPacket(packet);
    });
    engines_.cursorTracker->setOnCursorUpdate([sender](const CursorPacket& packet) {
        if (auto locked = sender.lock()) locked->sendCursorPacket(packet);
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

void LiveStreamController::handleCapturedVideoFrame(const SampleBuffer& sample,
                                                    const std::shared_ptr<PixelBuffer>& pixels, uint32_t timestampUs) {
    if (!pixels) return;
    noteCapturedFrameForRotationTrace(pixels->height() < pixels->width());
    engines_.videoEncoder->encode(pixels, timestampUs, sample.presentationTime);
}

void LiveStreamController::handleEncodedVideoFrame(EncodedVideoFrame frame) {
    if (frame.isKeyframe) trace_->noteEncodedKeyframe(frame.width, frame.height);
    sender_->handleEncodedVideoFrame(std::move(frame));
}

void LiveStreamController::handleCapturedAudioSample(const SampleBuffer& sample) {
    engines_.audioEncoder->ingest(sample);
}

void LiveStreamController::rotationTraceStep(const std::string& line) { trace_->step(line); }

void LiveStreamController::noteCapturedFrameForRotationTrace(bool isLandscape) {
    trace_->noteCapturedFrame(isLandscape);
}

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
