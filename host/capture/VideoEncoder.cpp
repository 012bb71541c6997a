#include "host/capture/VideoEncoder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/capture/AnnexBAssembler.h"
#include "host/capture/VideoCodecTable.h"

namespace orvane {

namespace {

int64_t evenDown(int64_t value) { return value - value % 2; }

VideoEncoderSettings clampedSettings(VideoEncoderSettings settings) {
    settings.width = std::max<int64_t>(evenDown(settings.width), 320);
    settings.height = std::max<int64_t>(evenDown(settings.height), 240);
    settings.framesPerSecond = std::clamp<int64_t>(settings.framesPerSecond, 30, 120);
    settings.targetBitrateKbps = std::clamp<int64_t>(settings.targetBitrateKbps, 1'000, 500'000);
    settings.maxBitrateKbps = std::max(std::min<int64_t>(settings.maxBitrateKbps, 500'000), settings.targetBitrateKbps);
    double burst = std::isnan(settings.peakBurstMultiplier) ? 1.05 : settings.peakBurstMultiplier;
    settings.peakBurstMultiplier = std::max(std::min(burst, 2.0), 1.05);
    return settings;
}

}  // namespace

// What an output needs to know about the frame it belongs to.
struct VideoEncoder::Submission {
    uint64_t generation = 0;
    double submissionTime = 0;
    uint32_t presentationTimeUs = 0;
    VideoCodecType codec = VideoCodecType::h264High;
    uint8_t colorSpace = 0;
    int64_t width = 0;
    int64_t height = 0;
};

std::shared_ptr<VideoEncoder> VideoEncoder::create(Parts parts) {
    return std::make_shared<VideoEncoder>(Passkey{}, std::move(parts));
}

VideoEncoder::VideoEncoder(Passkey, Parts parts)
    : runtime_(parts.runtime),
      sessionFactory_(std::move(parts.sessionFactory)),
      encodeQueue_(runtime_.makeQueue("com.vardel.orvane.video.encoder", QualityOfService::userInteractive)) {}

VideoEncoder::~VideoEncoder() {
    if (session_) session_->invalidate();
}

double VideoEncoder::now() const { return runtime_.clock().mediaTimeSeconds(); }

// ---- sessions ----------------------------------------------------------------------------------

std::expected<void, VideoEncoderError> VideoEncoder::configure(const VideoEncoderSettings& settings) {
    const VideoEncoderSettings clamped = clampedSettings(settings);
    return encodeQueue_->sync([&] { return configureOnQueue(clamped); });
}

std::expected<void, VideoEncoderError> VideoEncoder::configureOnQueue(const VideoEncoderSettings& s) {
    bool sameSession = false, sameRate = false;
    {
        std::lock_guard guard(stateLock_);
        acceptingFrames_ = true;
        sameSession = session_ && s.width == configuredWidth_ && s.height == configuredHeight_ &&
                      s.framesPerSecond == configuredFPS_ && s.codec == configuredCodec_;
        sameRate = s.targetBitrateKbps == configuredBitrateKbps_ && s.maxBitrateKbps == configuredMaxBitrateKbps_ &&
                   std::abs(s.peakBurstMultiplier - configuredPeakBurstMultiplier_) < 0.01;
    }
    if (sameSession && sameRate) return {};
    if (sameSession && applyRate(s.targetBitrateKbps, s.maxBitrateKbps, s.peakBurstMultiplier)) {
        std::lock_guard guard(stateLock_);
        configuredBitrateKbps_ = s.targetBitrateKbps;
        configuredMaxBitrateKbps_ = s.maxBitrateKbps;
        configuredPeakBurstMultiplier_ = s.peakBurstMultiplier;
        return {};
    }
    return recreateSession(s);
}

bool VideoEncoder::applyRate(int64_t targetKbps, int64_t maxKbps, double burst) {
    const OSStatus average = session_->setProperty(CompressionPropertyKey::averageBitRate, targetKbps * 1000);
    const OSStatus limits = session_->setProperty(
        CompressionPropertyKey::dataRateLimits, CompressionSessionFactory::dataRateLimits(targetKbps, maxKbps, burst));
    return average == MediaStatus::noError && limits == MediaStatus::noError;
}

std::expected<void, VideoEncoderError> VideoEncoder::recreateSession(const VideoEncoderSettings& s) {
    {
        std::lock_guard guard(stateLock_);
        ++sessionGeneration_;
        inFlightFrames_ = 0;
        lastInputPixelBuffer_.reset();
        pendingTailFrame_.reset();
        pendingRecoveryIDRReencode_ = false;
        hasSession_ = false;
    }
    if (session_) {
        session_->invalidate();
        session_.reset();
    }
    VideoEncoderError lastError = VideoEncoderError::sessionCreationFailed(-1);
    for (const VideoCodecType codec : codecTraits(s.codec).fallbacks) {
        auto made = sessionFactory_->makeCompressionSession({.width = s.width,
                                                             .height = s.height,
                                                             .framesPerSecond = s.framesPerSecond,
                                                             .codec = codec,
                                                             .targetBitrateKbps = s.targetBitrateKbps,
                                                             .maxBitrateKbps = s.maxBitrateKbps,
                                                             .peakBurstMultiplier = s.peakBurstMultiplier});
        if (!made) {
            lastError = made.error();
            continue;
        }
        session_ = std::move(*made);
        std::lock_guard guard(stateLock_);
        hasSession_ = true;
        configuredWidth_ = s.width;
        configuredHeight_ = s.height;
        configuredFPS_ = s.framesPerSecond;
        configuredCodec_ = codec;
        configuredBitrateKbps_ = s.targetBitrateKbps;
        configuredMaxBitrateKbps_ = s.maxBitrateKbps;
        configuredPeakBurstMultiplier_ = s.peakBurstMultiplier;
        colorSpaceCode_ = codecTraits(codec).colorSpaceCode;
        pendingForceKeyframe_ = true;  // every session starts with an IDR
        return {};
    }
    return std::unexpected(lastError);
}

void VideoEncoder::invalidate() {
    encodeQueue_->sync([this] {
        {
            std::lock_guard guard(stateLock_);
            acceptingFrames_ = false;
            ++sessionGeneration_;
            inFlightFrames_ = 0;
            lastInputPixelBuffer_.reset();
            pendingTailFrame_.reset();
            pendingRecoveryIDRReencode_ = false;
            hasSession_ = false;
        }
        if (session_) {
            session_->invalidate();
            session_.reset();
        }
    });
}

void VideoEncoder::updateBitrate(int64_t kbps) {
    const int64_t target = std::clamp<int64_t>(kbps, 1'000, 500'000);
    {
        std::lock_guard guard(stateLock_);
        const int64_t current = configuredBitrateKbps_;
        // Below 10,000 kbit/s a step under 250 is noise; above, one under 2.5 %.
        const int64_t threshold = current < 10'000 ? 250 : current / 40;
        if (std::abs(target - current) < threshold) return;
        configuredBitrateKbps_ = target;
    }
    encodeQueue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->session_) return;
        int64_t target = 0, maximum = 0;
        double burst = 0;
        {
            std::lock_guard guard(self->stateLock_);
            target = self->configuredBitrateKbps_;
            maximum = self->configuredMaxBitrateKbps_;
            burst = self->configuredPeakBurstMultiplier_;
        }
        self->applyRate(target, maximum, burst);  // failures leave the running rate; no new session
    });
}

// ---- admission ---------------------------------------------------------------------------------

bool VideoEncoder::wantsFrame() const {
    std::lock_guard guard(stateLock_);
    return !acceptingFrames_ || queuedFrames_ + inFlightFrames_ < maxFramesInFlight;
}

void VideoEncoder::encode(std::shared_ptr<PixelBuffer> pixelBuffer, uint32_t presentationTimeUs,
                          std::optional<MediaTime> presentationTime) {
    if (!pixelBuffer || pixelBuffer->width() < minFrameSide || pixelBuffer->height() < minFrameSide) return;
    const double nowSeconds = now();
    {
        std::lock_guard guard(stateLock_);
        if (!acceptingFrames_) return;
        lastInputPixelBuffer_ = pixelBuffer;
        lastEncodeSubmitTime_ = nowSeconds;
        if (queuedFrames_ + inFlightFrames_ >= maxFramesInFlight) {
            pendingTailFrame_ = PendingTailFrame{std::move(pixelBuffer), presentationTimeUs, presentationTime};
            ++droppedFrameCount_;
            return;
        }
        pendingTailFrame_.reset();  // a newer frame supersedes the waiting one
        ++queuedFrames_;
    }
    encodeQueue_->async(
        [weak = weak_from_this(), pixelBuffer = std::move(pixelBuffer), presentationTimeUs, presentationTime] {
            if (auto self = weak.lock()) self->encodeJob(pixelBuffer, presentationTimeUs, presentationTime);
        });
}

void VideoEncoder::encodeJob(const std::shared_ptr<PixelBuffer>& pixelBuffer, uint32_t presentationTimeUs,
                             std::optional<MediaTime> presentationTime) {
    VideoEncoderSettings current;
    {
        std::lock_guard guard(stateLock_);
        if (!acceptingFrames_) {
            --queuedFrames_;
            return;
        }
        current = {configuredWidth_,
                   configuredHeight_,
                   configuredFPS_,
                   configuredCodec_,
                   configuredBitrateKbps_,
                   configuredMaxBitrateKbps_,
                   configuredPeakBurstMultiplier_};
    }
    const int64_t width = evenDown(pixelBuffer->width());
    const int64_t height = evenDown(pixelBuffer->height());
    if (!session_ || width != current.width || height != current.height) {
        current.width = width;  // the frame's own size, without the configure floor
        current.height = height;
        if (!recreateSession(current)) {
            std::lock_guard guard(stateLock_);
            ++droppedFrameCount_;
            --queuedFrames_;
            return;
        }
    }
    Submission submission{.presentationTimeUs = presentationTimeUs};
    bool forceKeyframe = false;
    int64_t fps = 0;
    std::shared_ptr<NightShiftColorFilterInterface> filter;
    {
        std::lock_guard guard(stateLock_);
        --queuedFrames_;
        ++inFlightFrames_;
        forceKeyframe = std::exchange(pendingForceKeyframe_, false);
        submission.generation = sessionGeneration_;
        submission.codec = configuredCodec_;
        submission.colorSpace = colorSpaceCode_;
        submission.width = configuredWidth_;
        submission.height = configuredHeight_;
        fps = configuredFPS_;
        filter = nightShiftFilter_;
    }
    const MediaTime pts = presentationTime && presentationTime->isNumeric()
                              ? *presentationTime
                              : MediaTime::make(presentationTimeUs, 1'000'000);
    const MediaTime duration = MediaTime::make(1, static_cast<int32_t>(std::max<int64_t>(fps, 30)));
    submission.submissionTime = now();  // before the night-shift pass
    auto image = filter ? filter->processIfNeeded(pixelBuffer) : pixelBuffer;
    const OSStatus status = session_->encodeFrame(
        std::move(image), pts, duration, {.forceKeyFrame = forceKeyframe},
        [weak = weak_from_this(), submission](OSStatus result, uint32_t flags,
                                              std::shared_ptr<const CompressedSampleBuffer> sample) {
            if (auto self = weak.lock()) self->handleOutput(submission, result, flags, sample);
        });
    if (status == MediaStatus::noError) return;
    {
        std::lock_guard guard(stateLock_);
        if (submission.generation == sessionGeneration_) inFlightFrames_ = std::max<int64_t>(inFlightFrames_ - 1, 0);
        ++droppedFrameCount_;
    }
    drainPendingWork();
}

// ---- outputs -----------------------------------------------------------------------------------

void VideoEncoder::handleOutput(const Submission& submission, OSStatus status, uint32_t flags,
                                const std::shared_ptr<const CompressedSampleBuffer>& sample) {
    bool failed = false;
    {
        std::lock_guard guard(stateLock_);
        if (submission.generation != sessionGeneration_) return;
        inFlightFrames_ = std::max<int64_t>(inFlightFrames_ - 1, 0);
        failed = status != MediaStatus::noError || (flags & EncodeInfoFlags::frameDropped) != 0;
        if (failed) ++droppedFrameCount_;
    }
    if (!failed && sample && sample->dataReady) {
        emit(submission, *sample, std::max((now() - submission.submissionTime) * 1000, 0.05));
    }
    drainPendingWork();
}

void VideoEncoder::emit(const Submission& submission, const CompressedSampleBuffer& sample, double encodeMs) {
    auto unit = AnnexBAssembler::assemble(sample, submission.codec);
    if (!unit) return;
    EncodedFrameHandler handler;
    uint32_t frameID = 0;
    {
        std::lock_guard guard(stateLock_);
        if (submission.generation != sessionGeneration_) return;
        frameID = ++frameCounter_;
        if (unit->isKeyframe) pendingRecoveryIDRReencode_ = false;
        lastEncodeMs_ = lastEncodeMs_ <= 0.01 ? encodeMs : 0.3 * encodeMs + 0.7 * lastEncodeMs_;
        handler = onEncodedFrame_;
    }
    if (!handler) return;
    handler(EncodedVideoFrame{.frameID = frameID,
                              .timestampUs = submission.presentationTimeUs,
                              .codec = submission.codec,
                              .isKeyframe = unit->isKeyframe,
                              .hasParameterSets = unit->hasParameterSets,
                              .colorSpace = submission.colorSpace,
                              .annexBData = std::move(unit->bytes),
                              .encodeMs = encodeMs,
                              .width = submission.width,
                              .height = submission.height});
}

// ---- keyframes and draining --------------------------------------------------------------------

namespace {

uint32_t lowMicroseconds(const Clock& clock) { return static_cast<uint32_t>(clock.monotonicNs() / 1000); }

bool hasEvenSize(const PixelBuffer& buffer, int64_t width, int64_t height) {
    return evenDown(buffer.width()) == width && evenDown(buffer.height()) == height;
}

}  // namespace

void VideoEncoder::drainPendingWork() {
    const double nowSeconds = now();
    std::shared_ptr<PixelBuffer> frame;
    uint32_t presentationTimeUs = 0;
    std::optional<MediaTime> presentationTime;
    {
        std::lock_guard guard(stateLock_);
        if (!acceptingFrames_ || !hasSession_ || queuedFrames_ != 0 || inFlightFrames_ != 0) return;
        if (pendingTailFrame_) {
            auto tail = std::move(*pendingTailFrame_);
            pendingTailFrame_.reset();
            frame = std::move(tail.pixelBuffer);
            presentationTimeUs = tail.presentationTimeUs;
            presentationTime = tail.presentationTime;
        } else if (std::exchange(pendingRecoveryIDRReencode_, false)) {
            if (!lastInputPixelBuffer_ || !hasEvenSize(*lastInputPixelBuffer_, configuredWidth_, configuredHeight_) ||
                nowSeconds - lastForcedReencodeTime_ < reencodeSpacingSeconds) {
                return;  // the owed re-encode is dropped
            }
            pendingForceKeyframe_ = true;
            lastForcedReencodeTime_ = nowSeconds;
            frame = lastInputPixelBuffer_;
            presentationTimeUs = lowMicroseconds(runtime_.clock());
        }
    }
    if (frame) encode(std::move(frame), presentationTimeUs, presentationTime);
}

void VideoEncoder::forceKeyframe() {
    std::lock_guard guard(stateLock_);
    pendingForceKeyframe_ = true;
}

void VideoEncoder::reencodeLastFrameAsKeyframe() {
    const double nowSeconds = now();
    std::shared_ptr<PixelBuffer> frame;
    {
        std::lock_guard guard(stateLock_);
        pendingForceKeyframe_ = true;
        if (!acceptingFrames_ || !hasSession_) return;
        if (queuedFrames_ + inFlightFrames_ > 0) {
            pendingRecoveryIDRReencode_ = true;  // performed once the encoder is idle
            return;
        }
        if (!lastInputPixelBuffer_ || nowSeconds - lastEncodeSubmitTime_ < reencodeIdleSeconds ||
            nowSeconds - lastForcedReencodeTime_ < reencodeSpacingSeconds ||
            !hasEvenSize(*lastInputPixelBuffer_, configuredWidth_, configuredHeight_)) {
            return;  // the flagged IDR goes out with the next captured frame
        }
        pendingRecoveryIDRReencode_ = false;
        lastForcedReencodeTime_ = nowSeconds;
        frame = lastInputPixelBuffer_;
    }
    encode(std::move(frame), lowMicroseconds(runtime_.clock()));
}

// ---- properties --------------------------------------------------------------------------------

void VideoEncoder::setOnEncodedFrame(EncodedFrameHandler handler) {
    std::lock_guard guard(stateLock_);
    onEncodedFrame_ = std::move(handler);
}

void VideoEncoder::setNightShiftFilter(std::shared_ptr<NightShiftColorFilterInterface> filter) {
    std::lock_guard guard(stateLock_);
    nightShiftFilter_ = std::move(filter);
}

std::shared_ptr<NightShiftColorFilterInterface> VideoEncoder::nightShiftFilter() const {
    std::lock_guard guard(stateLock_);
    return nightShiftFilter_;
}

VideoCodecType VideoEncoder::activeCodec() const {
    std::lock_guard guard(stateLock_);
    return configuredCodec_;
}

double VideoEncoder::currentEncodeMs() const {
    std::lock_guard guard(stateLock_);
    return lastEncodeMs_;
}

int64_t VideoEncoder::droppedFrames() const {
    std::lock_guard guard(stateLock_);
    return droppedFrameCount_;
}

int64_t VideoEncoder::currentBitrateKbps() const {
    std::lock_guard guard(stateLock_);
    return configuredBitrateKbps_;
}

VideoEncoder::DebugState VideoEncoder::debugState() const {
    std::lock_guard guard(stateLock_);
    return {.hasSession = hasSession_,
            .acceptingFrames = acceptingFrames_,
            .configuredWidth = configuredWidth_,
            .configuredHeight = configuredHeight_,
            .configuredFPS = configuredFPS_,
            .configuredCodec = configuredCodec_,
            .configuredMaxBitrateKbps = configuredMaxBitrateKbps_,
            .configuredPeakBurstMultiplier = configuredPeakBurstMultiplier_,
            .colorSpaceCode = colorSpaceCode_,
            .sessionGeneration = sessionGeneration_,
            .queuedFrames = queuedFrames_,
            .inFlightFrames = inFlightFrames_,
            .hasPendingTailFrame = pendingTailFrame_.has_value(),
            .pendingForceKeyframe = pendingForceKeyframe_,
            .pendingRecoveryIDRReencode = pendingRecoveryIDRReencode_,
            .frameCounter = frameCounter_};
}

}  // namespace orvane
