#include "host/capture/CompressionSessionFactory.h"

#include <algorithm>
#include <limits>

#include "host/capture/VideoCodecTable.h"

namespace orvane {

namespace {

constexpr int64_t minTargetKbps = 500;
constexpr int64_t maxRateKbps = 500'000;
constexpr double shortWindowBurstLimit = 1.2;

bool fitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

CompressionSessionFactory::CompressionSessionFactory(std::shared_ptr<VideoCompression> compression)
    : compression_(std::move(compression)) {}

DataRateLimits CompressionSessionFactory::dataRateLimits(int64_t targetKbps, int64_t maxKbps, double burstMultiplier) {
    // The order of evaluation is part of the rule: 6000 × 1000 × 1.15 is
    // 6,899,999.99… in doubles, which truncates to 6,899,999 and gives
    // 103,499 bytes, not 103,500.
    const auto peak = static_cast<int64_t>(static_cast<double>(targetKbps) * 1000 * burstMultiplier);
    const int64_t cap = std::max(targetKbps, maxKbps) * 1000;
    const bool shortWindow = burstMultiplier <= shortWindowBurstLimit;
    const double window = shortWindow ? 0.12 : 0.16;
    auto bytes = static_cast<int64_t>(static_cast<double>(std::min(cap, peak)) * 0.125 * window);
    bytes = shortWindow ? std::clamp<int64_t>(bytes, 24'000, 75'000) : std::max<int64_t>(bytes, 45'000);
    return {.bytes = bytes, .windowSeconds = window};
}

void CompressionSessionFactory::setProperties(CompressionSession& session,
                                              const CompressionSessionRequest& request) const {
    using Key = CompressionPropertyKey;
    session.setProperty(Key::realTime, true);
    session.setProperty(Key::allowFrameReordering, false);
    session.setProperty(Key::allowOpenGOP, false);
    session.setProperty(Key::prioritizeEncodingSpeedOverQuality, true);
    session.setProperty(Key::maxFrameDelayCount, int64_t{0});
    session.setProperty(Key::expectedFrameRate, request.framesPerSecond);
    session.setProperty(Key::maximumRealTimeFrameRate, request.framesPerSecond);
    session.setProperty(Key::spatialAdaptiveQPLevel, int64_t{-1});
    session.setProperty(Key::maxKeyFrameInterval, request.framesPerSecond * 60);
    session.setProperty(Key::maxKeyFrameIntervalDuration, 60.0);
}

std::expected<std::shared_ptr<CompressionSession>, VideoEncoderError> CompressionSessionFactory::makeCompressionSession(
    const CompressionSessionRequest& request) const {
    using Key = CompressionPropertyKey;
    if (!fitsInt32(request.width) || !fitsInt32(request.height)) {
        return std::unexpected(VideoEncoderError::sessionCreationFailed(MediaStatus::invalidParameter));
    }
    const auto& traits = codecTraits(request.codec);
    VideoCompression::SessionRequest platformRequest{.width = static_cast<int32_t>(request.width),
                                                     .height = static_cast<int32_t>(request.height),
                                                     .codec = traits.kind,
                                                     .specification = {true, true}};
    auto created = compression_->createSession(platformRequest);
    if (!created) {
        platformRequest.specification = {.enableHardwareAcceleratedVideoEncoder = true};
        created = compression_->createSession(platformRequest);
    }
    if (!created) return std::unexpected(VideoEncoderError::sessionCreationFailed(created.error()));
    auto session = std::move(*created);

    setProperties(*session, request);
    const OSStatus profile = session->setProperty(Key::profileLevel, traits.profile);
    if (profile != MediaStatus::noError && request.codec == VideoCodecType::hevcMain42210) {
        session->invalidate();
        return std::unexpected(VideoEncoderError::sessionCreationFailed(profile));
    }
    if (traits.kind == VideoCodecKind::h264) session->setProperty(Key::h264EntropyMode, H264EntropyMode::cabac);
    session->setProperty(Key::colorPrimaries, traits.primaries);
    session->setProperty(Key::transferFunction, TransferFunction::sRGB);
    session->setProperty(Key::yCbCrMatrix, YCbCrMatrix::bt709);
    const int64_t target = std::clamp<int64_t>(request.targetBitrateKbps, minTargetKbps, maxRateKbps);
    const int64_t maximum = std::clamp<int64_t>(request.maxBitrateKbps, target, maxRateKbps);
    session->setProperty(Key::averageBitRate, target * 1000);
    session->setProperty(Key::dataRateLimits, dataRateLimits(target, maximum, request.peakBurstMultiplier));

    if (const OSStatus prepared = session->prepareToEncodeFrames(); prepared != MediaStatus::noError) {
        session->invalidate();
        return std::unexpected(VideoEncoderError::prepareFailed(prepared));
    }
    return session;
}

bool CompressionSessionFactory::probeHardwareCodec(VideoCodecType codec) const {
    const auto& traits = codecTraits(codec);
    auto created = compression_->createSession({.width = static_cast<int32_t>(probeWidth),
                                                .height = static_cast<int32_t>(probeHeight),
                                                .codec = traits.kind,
                                                .specification = {true, true}});
    if (!created) return false;
    const auto& session = *created;
    const bool passed =
        session->setProperty(CompressionPropertyKey::profileLevel, traits.profile) == MediaStatus::noError &&
        session->prepareToEncodeFrames() == MediaStatus::noError;
    session->invalidate();
    return passed;
}

std::vector<VideoCodecType> CompressionSessionFactory::supportedHardwareCodecs() const {
    std::call_once(probeOnce_, [this] {
        for (const VideoCodecType codec : allVideoCodecTypes) {
            if (probeHardwareCodec(codec)) hardwareCodecs_.push_back(codec);
        }
        if (hardwareCodecs_.empty()) hardwareCodecs_.push_back(VideoCodecType::h264High);
    });
    return hardwareCodecs_;
}

}  // namespace orvane
