#include "platform/media/CompressionSession.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/common/ByteOrder.h"
#include "platform/media/AnnexBStream.h"

namespace orvane {

namespace {

constexpr int defaultFramesPerSecond = 60;
constexpr int maxFramesPerSecond = 240;
constexpr int64_t maxKeyFrameIntervalFrames = 1 << 20;

std::optional<double> numberOf(const CompressionPropertyValue& value) {
    if (const auto* integer = std::get_if<int64_t>(&value)) return static_cast<double>(*integer);
    if (const auto* real = std::get_if<double>(&value)) return *real;
    return std::nullopt;
}

bool isParameterSet(VideoCodecKind codec, ByteView unit) {
    if (codec == VideoCodecKind::h264) {
        const int type = unit[0] & 0x1F;
        return type == 7 || type == 8;  // SPS, PPS
    }
    const int type = (unit[0] >> 1) & 0x3F;
    return type >= 32 && type <= 34;  // VPS, SPS, PPS
}

// Whether the value has the type the key takes, and a sensible magnitude.
bool isValidValue(CompressionPropertyKey key, const CompressionPropertyValue& value) {
    using Key = CompressionPropertyKey;
    const auto number = numberOf(value);
    switch (key) {
        case Key::realTime:
        case Key::allowFrameReordering:
        case Key::allowOpenGOP:
        case Key::prioritizeEncodingSpeedOverQuality: return std::holds_alternative<bool>(value);
        case Key::maxFrameDelayCount:
        case Key::spatialAdaptiveQPLevel: return std::holds_alternative<int64_t>(value);
        case Key::maxKeyFrameInterval: return std::holds_alternative<int64_t>(value) && std::get<int64_t>(value) >= 0;
        case Key::averageBitRate: return std::holds_alternative<int64_t>(value) && std::get<int64_t>(value) > 0;
        case Key::expectedFrameRate:
        case Key::maximumRealTimeFrameRate:
        case Key::maxKeyFrameIntervalDuration: return number && std::isfinite(*number) && *number >= 0;
        case Key::profileLevel: return std::holds_alternative<ProfileLevel>(value);
        case Key::h264EntropyMode: return std::holds_alternative<H264EntropyMode>(value);
        case Key::colorPrimaries: return std::holds_alternative<ColorPrimaries>(value);
        case Key::transferFunction: return std::holds_alternative<TransferFunction>(value);
        case Key::yCbCrMatrix: return std::holds_alternative<YCbCrMatrix>(value);
        case Key::dataRateLimits: {
            const auto* limits = std::get_if<DataRateLimits>(&value);
            return limits && limits->bytes > 0 && std::isfinite(limits->windowSeconds) && limits->windowSeconds > 0;
        }
    }
    return false;
}

bool isRateKey(CompressionPropertyKey key) {
    return key == CompressionPropertyKey::averageBitRate || key == CompressionPropertyKey::dataRateLimits;
}

template <class T>
T valueOr(const std::map<CompressionPropertyKey, CompressionPropertyValue>& properties, CompressionPropertyKey key,
          T fallback) {
    const auto found = properties.find(key);
    if (found == properties.end()) return fallback;
    if (const auto* value = std::get_if<T>(&found->second)) return *value;
    return fallback;
}

}  // namespace

std::shared_ptr<CompressionSession> CompressionSession::create(Parts parts) {
    return std::make_shared<CompressionSession>(Passkey{}, std::move(parts));
}

CompressionSession::CompressionSession(Passkey, Parts parts) : parts_(std::move(parts)) {}

// ---- properties --------------------------------------------------------------------------------

OSStatus CompressionSession::checkPropertyLocked(CompressionPropertyKey key,
                                                 const CompressionPropertyValue& value) const {
    if (invalidated_) return MediaStatus::invalidSession;
    if (!isValidValue(key, value)) return MediaStatus::invalidParameter;
    if (prepared_ && !isRateKey(key)) return MediaStatus::propertyReadOnly;
    if (key == CompressionPropertyKey::h264EntropyMode && parts_.codec != VideoCodecKind::h264) {
        return MediaStatus::propertyNotSupported;
    }
    if (const auto* profile = std::get_if<ProfileLevel>(&value)) {
        if (codecKind(*profile) != parts_.codec) return MediaStatus::propertyNotSupported;
        if (parts_.usesHardware &&
            std::ranges::find(parts_.hardwareProfiles, *profile) == parts_.hardwareProfiles.end()) {
            return MediaStatus::propertyNotSupported;
        }
    }
    return MediaStatus::noError;
}

OSStatus CompressionSession::setProperty(CompressionPropertyKey key, const CompressionPropertyValue& value) {
    std::lock_guard guard(mutex_);
    if (const OSStatus status = checkPropertyLocked(key, value); status != MediaStatus::noError) return status;
    properties_[key] = value;
    propertiesSet_.push_back(key);
    if (prepared_ && isRateKey(key)) rateChanged_ = true;
    return MediaStatus::noError;
}

std::optional<CompressionPropertyValue> CompressionSession::property(CompressionPropertyKey key) const {
    std::lock_guard guard(mutex_);
    const auto found = properties_.find(key);
    if (found == properties_.end()) return std::nullopt;
    return found->second;
}

std::vector<CompressionPropertyKey> CompressionSession::propertiesSet() const {
    std::lock_guard guard(mutex_);
    return propertiesSet_;
}

EncoderRateSettings CompressionSession::rateLocked() const {
    EncoderRateSettings rate;
    if (auto found = properties_.find(CompressionPropertyKey::averageBitRate); found != properties_.end()) {
        rate.averageBitRate = std::get<int64_t>(found->second);
    }
    if (auto found = properties_.find(CompressionPropertyKey::dataRateLimits); found != properties_.end()) {
        rate.dataRateLimits = std::get<DataRateLimits>(found->second);
    }
    return rate;
}

SoftwareEncoderSettings CompressionSession::settingsLocked() const {
    using Key = CompressionPropertyKey;
    const auto numberFor = [this](Key key) -> std::optional<double> {
        const auto found = properties_.find(key);
        return found == properties_.end() ? std::nullopt : numberOf(found->second);
    };
    SoftwareEncoderSettings settings{.width = parts_.width, .height = parts_.height};
    settings.profile = valueOr(
        properties_, Key::profileLevel,
        parts_.codec == VideoCodecKind::h264 ? ProfileLevel::h264HighAutoLevel : ProfileLevel::hevcMainAutoLevel);
    const double fps = numberFor(Key::expectedFrameRate).value_or(0);
    settings.framesPerSecond =
        fps >= 1 ? static_cast<int>(std::min<long>(std::lround(fps), maxFramesPerSecond)) : defaultFramesPerSecond;
    int64_t interval = int64_t{settings.framesPerSecond} * 60;
    if (const int64_t frames = valueOr<int64_t>(properties_, Key::maxKeyFrameInterval, 0); frames > 0) {
        interval = frames;
    }
    if (const double seconds = numberFor(Key::maxKeyFrameIntervalDuration).value_or(0); seconds > 0) {
        interval = std::min<int64_t>(interval, std::llround(seconds * settings.framesPerSecond));
    }
    settings.keyFrameInterval = static_cast<int>(std::clamp<int64_t>(interval, 1, maxKeyFrameIntervalFrames));
    settings.entropyMode = valueOr(properties_, Key::h264EntropyMode, H264EntropyMode::cabac);
    settings.primaries = valueOr(properties_, Key::colorPrimaries, ColorPrimaries::bt709);
    settings.transfer = valueOr(properties_, Key::transferFunction, TransferFunction::bt709);
    settings.matrix = valueOr(properties_, Key::yCbCrMatrix, YCbCrMatrix::bt709);
    settings.rate = rateLocked();
    return settings;
}

// ---- preparing ---------------------------------------------------------------------------------

OSStatus CompressionSession::prepareToEncodeFrames() {
    {
        std::lock_guard guard(mutex_);
        if (invalidated_) return MediaStatus::invalidSession;
    }
    return parts_.queue->sync([this] { return openEncoder(); });
}

OSStatus CompressionSession::openEncoder() {
    if (encoder_) return MediaStatus::noError;
    if (auto failure = parts_.hooks->takePrepareFailure()) return *failure;
    SoftwareEncoderSettings settings;
    {
        std::lock_guard guard(mutex_);
        settings = settingsLocked();
    }
    auto opened = parts_.codec == VideoCodecKind::h264 ? openX264Encoder(settings) : openX265Encoder(settings);
    if (!opened) return opened.error();
    parts_.hooks->countEncoderOpened();
    encoder_ = std::move(*opened);
    std::lock_guard guard(mutex_);
    prepared_ = true;
    // A rate set while the encoder opened is applied with the first frame.
    rateChanged_ = rateLocked() != settings.rate;
    return MediaStatus::noError;
}

// ---- frames ------------------------------------------------------------------------------------

OSStatus CompressionSession::encodeFrame(std::shared_ptr<PixelBuffer> image, MediaTime presentationTime,
                                         MediaTime duration, EncodeFrameOptions options, OutputHandler handler) {
    {
        std::lock_guard guard(mutex_);
        if (invalidated_) return MediaStatus::invalidSession;
    }
    if (!image || !handler) return MediaStatus::invalidParameter;
    if (image->format() == PixelFormat::bgra || image->width() < parts_.width || image->height() < parts_.height) {
        return MediaStatus::pixelTransferNotSupported;
    }
    if (auto failure = parts_.hooks->takeSubmissionFailure()) return *failure;
    parts_.queue->async(
        [self = shared_from_this(), image = std::move(image), presentationTime, duration, options,
         handler = std::move(handler)] { self->encodeOnQueue(image, presentationTime, duration, options, handler); });
    return MediaStatus::noError;
}

void CompressionSession::encodeOnQueue(const std::shared_ptr<PixelBuffer>& image, MediaTime presentationTime,
                                       MediaTime duration, EncodeFrameOptions options, const OutputHandler& handler) {
    std::optional<EncoderRateSettings> newRate;
    {
        std::lock_guard guard(mutex_);
        if (invalidated_) return;
        if (std::exchange(rateChanged_, false)) newRate = rateLocked();
    }
    if (const OSStatus status = openEncoder(); status != MediaStatus::noError) return deliver(handler, status, 0, {});
    // A rate the encoder refuses leaves the previous one in force.
    if (newRate) encoder_->updateRate(*newRate);
    std::optional<EncodedPicture> picture;
    const OSStatus status = encoder_->encode(image, options.forceKeyFrame, picture);
    if (status != MediaStatus::noError) return deliver(handler, status, 0, {});
    if (!picture || parts_.hooks->takeDroppedOutput()) {
        return deliver(handler, MediaStatus::noError, EncodeInfoFlags::asynchronous | EncodeInfoFlags::frameDropped,
                       {});
    }
    deliver(handler, MediaStatus::noError, EncodeInfoFlags::asynchronous,
            makeSample(*picture, presentationTime, duration));
}

std::shared_ptr<const CompressedSampleBuffer> CompressionSession::makeSample(const EncodedPicture& picture,
                                                                             MediaTime presentationTime,
                                                                             MediaTime duration) {
    const auto units = splitAnnexBStream(picture.annexB);
    std::vector<Bytes> parameterSets;
    size_t dataSize = 0;
    for (const ByteView unit : units) {
        if (isParameterSet(parts_.codec, unit)) {
            parameterSets.emplace_back(unit.begin(), unit.end());
        } else {
            dataSize += 4 + unit.size();
        }
    }
    auto data = std::make_shared<Bytes>();
    data->reserve(dataSize);
    for (const ByteView unit : units) {
        if (isParameterSet(parts_.codec, unit)) continue;
        appendBigEndian(*data, static_cast<uint32_t>(unit.size()));
        data->insert(data->end(), unit.begin(), unit.end());
    }
    if (!description_ || (!parameterSets.empty() && description_->parameterSets() != parameterSets)) {
        description_ = std::make_shared<VideoFormatDescription>(parts_.codec, parts_.width, parts_.height,
                                                                std::move(parameterSets));
    }
    auto sample = std::make_shared<CompressedSampleBuffer>();
    sample->attachments = std::vector<SampleAttachments>{
        picture.isKeyframe ? SampleAttachments{} : SampleAttachments{.notSync = SampleAttachmentValue{true}}};
    sample->formatDescription = description_;
    sample->dataBuffer = std::move(data);
    sample->presentationTime = presentationTime;
    sample->duration = duration;
    return sample;
}

void CompressionSession::deliver(const OutputHandler& handler, OSStatus status, uint32_t flags,
                                 std::shared_ptr<const CompressedSampleBuffer> sample) {
    parts_.hooks->deliver(parts_.queue,
                          [handler, status, flags, sample = std::move(sample)] { handler(status, flags, sample); });
}

bool CompressionSession::isInvalidated() const {
    std::lock_guard guard(mutex_);
    return invalidated_;
}

void CompressionSession::invalidate() {
    {
        std::lock_guard guard(mutex_);
        if (std::exchange(invalidated_, true)) return;
    }
    // The encoder is released on the queue that uses it, after any frame it is encoding.
    parts_.queue->async([self = shared_from_this()] { self->encoder_.reset(); });
}

}  // namespace orvane
