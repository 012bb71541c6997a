#include "host/capture/ScreenCaptureEngine.h"

#include <cmath>

#include "host/capture/VideoEncoder.h"

namespace orvane {

std::shared_ptr<ScreenCaptureEngine> ScreenCaptureEngine::create(Parts parts) {
    return std::make_shared<ScreenCaptureEngine>(Passkey{}, std::move(parts));
}

ScreenCaptureEngine::ScreenCaptureEngine(Passkey, Parts parts)
    : runtime_(parts.runtime),
      screenCapture_(std::move(parts.screenCapture)),
      controlQueue_(runtime_.makeQueue("com.vardel.orvane.capture.control", QualityOfService::userInteractive)),
      videoQueue_(runtime_.makeQueue("com.vardel.orvane.capture.video", QualityOfService::userInteractive)),
      audioQueue_(runtime_.makeQueue("com.vardel.orvane.capture.audio", QualityOfService::userInteractive)),
      resolver_(CaptureTargetResolver::create(screenCapture_, std::move(parts.windowServer), controlQueue_)) {}

// ---- state -------------------------------------------------------------------------------------

ScreenCaptureEngine::Previous ScreenCaptureEngine::invalidateLocked() {
    ++startGeneration_;
    Previous previous{std::move(stream_), audioOutputAttached_};
    // A stream still starting is left to its own start job, which stops it.
    stream_.reset();
    startingStream_.reset();
    resetStreamStateLocked();
    return previous;
}

void ScreenCaptureEngine::resetStreamStateLocked() {
    currentBounds_.reset();
    currentConfig_.reset();
    transitionOrientationGate_.reset();
    audioOutputAttached_ = false;
    isRunning_ = false;
    fpsWindowStart_ = MonotonicTime{};
    fpsWindowCount_ = 0;
    lastReportedFPS_ = 0;
}

void ScreenCaptureEngine::stopStream(std::shared_ptr<CaptureStream> stream, bool audioOutputAttached,
                                     std::function<void()> then) {
    // Every step runs whatever the previous one answered.
    auto* target = stream.get();
    target->stopCapture(controlQueue_, [stream = std::move(stream), audioOutputAttached,
                                        then = std::move(then)](std::expected<void, CaptureStreamError>) {
        (void)stream->removeStreamOutput(StreamOutputType::screen);
        if (audioOutputAttached) (void)stream->removeStreamOutput(StreamOutputType::audio);
        then();
    });
}

void ScreenCaptureEngine::finish(const Completion& completion, Result result) {
    if (completion) completion(std::move(result));
}

void ScreenCaptureEngine::succeed(const Completion& completion, const CaptureTargetBounds& bounds) {
    BoundsHandler onBoundsChanged;
    {
        std::lock_guard guard(stateLock_);
        onBoundsChanged = onBoundsChanged_;
    }
    if (onBoundsChanged) onBoundsChanged(bounds);
    finish(completion, bounds);
}

void ScreenCaptureEngine::stop(std::function<void()> completion) {
    Previous previous;
    {
        std::lock_guard guard(stateLock_);
        previous = invalidateLocked();
    }
    auto done = [completion = std::move(completion)] {
        if (completion) completion();
    };
    if (previous.stream) {
        stopStream(std::move(previous.stream), previous.audioOutputAttached, std::move(done));
    } else {
        controlQueue_->async(std::move(done));
    }
}

double ScreenCaptureEngine::captureFPS() const {
    std::lock_guard guard(stateLock_);
    return lastReportedFPS_;
}

std::optional<CaptureTargetBounds> ScreenCaptureEngine::activeTargetBounds() const {
    std::lock_guard guard(stateLock_);
    return currentBounds_;
}

ScreenCaptureEngine::DebugState ScreenCaptureEngine::debugState() const {
    std::lock_guard guard(stateLock_);
    return {.hasStream = stream_ != nullptr,
            .hasStartingStream = startingStream_ != nullptr,
            .startGeneration = startGeneration_,
            .isRunning = isRunning_,
            .audioOutputAttached = audioOutputAttached_,
            .orientationGateArmed = transitionOrientationGate_.has_value(),
            .framesInRateWindow = fpsWindowCount_,
            .currentConfig = currentConfig_};
}

void ScreenCaptureEngine::setOnVideoFrame(VideoFrameHandler handler) {
    auto shared = handler ? std::make_shared<const VideoFrameHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(stateLock_);
    onVideoFrame_ = std::move(shared);
}

void ScreenCaptureEngine::setOnAudioSample(AudioSampleHandler handler) {
    auto shared = handler ? std::make_shared<const AudioSampleHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(stateLock_);
    onAudioSample_ = std::move(shared);
}

void ScreenCaptureEngine::setOnBoundsChanged(BoundsHandler handler) {
    std::lock_guard guard(stateLock_);
    onBoundsChanged_ = std::move(handler);
}

void ScreenCaptureEngine::setFrameDemand(FrameDemandHandler handler) {
    auto shared = handler ? std::make_shared<const FrameDemandHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(stateLock_);
    frameDemand_ = std::move(shared);
}

void ScreenCaptureEngine::feedEncoder(const std::shared_ptr<VideoEncoder>& encoder, FrameObserver observe) {
    const std::weak_ptr<VideoEncoder> weak = encoder;
    setOnVideoFrame([weak, observe = std::move(observe)](
                        const SampleBuffer& sample, const std::shared_ptr<PixelBuffer>& pixels, uint32_t timestampUs) {
        auto held = weak.lock();
        if (!held || !pixels) return;
        if (observe) observe(*pixels);
        held->encode(pixels, timestampUs, sample.presentationTime);
    });
    // A gone encoder stalls nothing upstream.
    setFrameDemand([weak] {
        auto held = weak.lock();
        return !held || held->wantsFrame();
    });
}

bool ScreenCaptureEngine::wantsFrame() const {
    std::shared_ptr<const FrameDemandHandler> demand;
    {
        std::lock_guard guard(stateLock_);
        demand = frameDemand_;
    }
    return !demand || (*demand)();
}

void ScreenCaptureEngine::setOnStreamError(StreamErrorHandler handler) {
    std::lock_guard guard(stateLock_);
    onStreamError_ = std::move(handler);
}

// ---- samples -----------------------------------------------------------------------------------

bool ScreenCaptureEngine::isOwnStreamLocked(const CaptureStream& stream) const {
    return &stream == stream_.get() || &stream == startingStream_.get();
}

uint32_t ScreenCaptureEngine::timestampMicros(const MediaTime& presentationTime, double nowSeconds) {
    if (auto micros = presentationTime.wholeMicroseconds()) return static_cast<uint32_t>(*micros);
    // The media clock counts seconds since boot: far inside 64 bits.
    const double fallback = nowSeconds * 1e6;
    if (!(fallback > 0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(std::fmod(fallback, 18446744073709551616.0)));
}

void ScreenCaptureEngine::didOutputSampleBuffer(CaptureStream& stream, const SampleBuffer& sample,
                                                StreamOutputType type) {
    if (!sample.isValid) return;
    if (type == StreamOutputType::screen) {
        handleVideoSample(stream, sample);
        return;
    }
    if (type != StreamOutputType::audio) return;
    std::shared_ptr<const AudioSampleHandler> onAudioSample;
    {
        std::lock_guard guard(stateLock_);
        if (!isOwnStreamLocked(stream)) return;
        onAudioSample = onAudioSample_;
    }
    if (onAudioSample) (*onAudioSample)(sample);
}

bool ScreenCaptureEngine::passesOrientationGateLocked(const PixelBuffer& pixels, MonotonicTime now) {
    if (!transitionOrientationGate_) return true;
    const bool landscape = pixels.width() > pixels.height();  // a square frame counts as portrait
    if (landscape == transitionOrientationGate_->expectedLandscape || now > transitionOrientationGate_->deadline) {
        transitionOrientationGate_.reset();
        return true;
    }
    return false;
}

void ScreenCaptureEngine::countFrameLocked(MonotonicTime now) {
    if (fpsWindowStart_ == MonotonicTime{}) fpsWindowStart_ = now;
    ++fpsWindowCount_;
    const auto elapsed = now - fpsWindowStart_;
    if (elapsed >= fpsWindow) {
        lastReportedFPS_ = static_cast<double>(fpsWindowCount_) / std::chrono::duration<double>(elapsed).count();
        fpsWindowCount_ = 0;
        fpsWindowStart_ = now;
    }
}

void ScreenCaptureEngine::handleVideoSample(CaptureStream& stream, const SampleBuffer& sample) {
    // Only a frame with new content is passed on; a status that is not a
    // number (or no status at all) passes.
    if (sample.frameInfo && sample.frameInfo->status) {
        const auto* status = std::get_if<int64_t>(&*sample.frameInfo->status);
        if (status != nullptr && *status != static_cast<int64_t>(FrameStatus::complete)) return;
    }
    if (!sample.imageBuffer) return;
    const MonotonicTime now = runtime_.clock().monotonicNow();
    {
        std::lock_guard guard(stateLock_);
        if (!isOwnStreamLocked(stream) || !passesOrientationGateLocked(*sample.imageBuffer, now)) return;
    }
    const uint32_t timestamp =
        timestampMicros(sample.presentationTime, std::chrono::duration<double>(now.time_since_epoch()).count());
    std::shared_ptr<const VideoFrameHandler> onVideoFrame;
    {
        std::lock_guard guard(stateLock_);
        if (!isOwnStreamLocked(stream)) return;
        countFrameLocked(now);
        onVideoFrame = onVideoFrame_;
    }
    if (onVideoFrame) (*onVideoFrame)(sample, sample.imageBuffer, timestamp);
}

void ScreenCaptureEngine::didStopWithError(CaptureStream& stream, const CaptureStreamError& error) {
    StreamErrorHandler onStreamError;
    {
        std::lock_guard guard(stateLock_);
        if (!isOwnStreamLocked(stream)) return;  // a stream already replaced says nothing
        stream_.reset();
        startingStream_.reset();
        resetStreamStateLocked();
        onStreamError = onStreamError_;
    }
    if (onStreamError) onStreamError(error);
}

}  // namespace orvane
