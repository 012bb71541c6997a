#include "host/capture/AudioEncoder.h"

#include <algorithm>
#include <cmath>

#include "core/common/ByteOrder.h"
#include "core/common/Check.h"

namespace orvane {

namespace {

constexpr uint8_t stereo = 2;
constexpr uint8_t sampleRateKhz = 48;
constexpr float lpcm24SignalPeak = 0.002f;

float peakOf(const float* samples, size_t count) {
    float peak = 0;
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// Little-endian samples of `bytesPerSample` bytes (2 or 3).
Bytes pcmBytes(const float* samples, size_t count, int32_t scale, size_t bytesPerSample) {
    Bytes data(count * bytesPerSample);
    for (size_t i = 0; i < count; ++i) {
        const auto value = static_cast<uint32_t>(AudioEncoder::pcmSample(samples[i], scale));
        for (size_t b = 0; b < bytesPerSample; ++b)
            data[i * bytesPerSample + b] = static_cast<uint8_t>(value >> (8 * b));
    }
    return data;
}

AudioStreamBasicDescription floatInputFormat() {
    return {.sampleRate = 48'000,
            .formatID = AudioFormatID::linearPCM,
            .formatFlags = AudioFormatFlags::isFloat | AudioFormatFlags::isPacked,
            .bytesPerPacket = 8,
            .framesPerPacket = 1,
            .bytesPerFrame = 8,
            .channelsPerFrame = 2,
            .bitsPerChannel = 32};
}

AudioStreamBasicDescription aacELDOutputFormat() {
    return {
        .sampleRate = 48'000, .formatID = AudioFormatID::mpeg4AAC_ELD, .framesPerPacket = 480, .channelsPerFrame = 2};
}

}  // namespace

std::shared_ptr<AudioEncoder> AudioEncoder::create(Parts parts) {
    return std::make_shared<AudioEncoder>(Passkey{}, std::move(parts));
}

AudioEncoder::AudioEncoder(Passkey, Parts parts)
    : runtime_(parts.runtime),
      converterFactory_(std::move(parts.converterFactory)),
      queue_(runtime_.makeQueue("com.vardel.orvane.audio.encoder", QualityOfService::userInteractive)) {
    ORVANE_CHECK(converterFactory_ != nullptr) << "the audio encoder needs a converter factory";
    staging_.reserve(4096);
}

// ---- codec -------------------------------------------------------------------------------------

void AudioEncoder::configure(AudioCodecType codec) {
    queue_->sync([this, codec] { configureOnQueue(codec); });
}

void AudioEncoder::configureOnQueue(AudioCodecType codec) {
    disposeConverter();
    staging_.clear();
    stagingHead_ = 0;
    frameSeq_ = 0;
    consecutiveSilentChunks_ = 0;
    loggedFirstNonSilentSignal_ = false;
    {
        std::lock_guard guard(stateLock_);
        requestedCodec_ = codec;
    }
    AudioCodecType active = codec;
    if (codec == AudioCodecType::aacELD && !makeConverter()) active = AudioCodecType::lpcm16;
    setActiveCodec(active);
}

bool AudioEncoder::makeConverter() {
    auto made = converterFactory_->makeConverter(floatInputFormat(), aacELDOutputFormat());
    if (!made || !*made) return false;
    converter_ = std::move(*made);
    (void)converter_->setEncodeBitRate(aacBitRate);  // the converter's own rate serves as well
    const auto maxPacket = converter_->maximumOutputPacketSize();
    maxOutputPacketSize_ = maxPacket && *maxPacket > 0 ? *maxPacket : 1024;
    if (const auto cookieSize = converter_->magicCookieSize(); cookieSize && *cookieSize > 0) {
        if (auto cookie = converter_->magicCookie()) magicCookie_ = std::move(*cookie);
    }
    return true;
}

void AudioEncoder::disposeConverter() {
    converter_.reset();
    magicCookie_.clear();
}

void AudioEncoder::reset() {
    queue_->sync([this] {
        disposeConverter();
        staging_.clear();
        stagingHead_ = 0;
        frameSeq_ = 0;
        consecutiveSilentChunks_ = 0;
    });
}

void AudioEncoder::setActiveCodec(AudioCodecType codec) {
    std::lock_guard guard(stateLock_);
    activeCodec_ = codec;
}

AudioCodecType AudioEncoder::effectiveCodec() const {
    std::lock_guard guard(stateLock_);
    return activeCodec_;
}

void AudioEncoder::setOnEncodedAudio(EncodedAudioHandler handler) {
    std::lock_guard guard(stateLock_);
    onEncodedAudio_ = std::move(handler);
}

// ---- staging -----------------------------------------------------------------------------------

void AudioEncoder::ingest(const SampleBuffer& sample) {
    if (effectiveCodec() == AudioCodecType::none) return;
    auto floats = stereoFloats(sample);
    if (!floats || floats->empty()) return;
    queue_->async([weak = weak_from_this(), floats = std::move(*floats)]() mutable {
        if (auto self = weak.lock()) self->stage(std::move(floats));
    });
}

void AudioEncoder::stage(std::vector<float> floats) {
    compactStaging();
    staging_.insert(staging_.end(), floats.begin(), floats.end());
    if (staging_.size() > maxStagedFloats) {
        const size_t excess = staging_.size() / 2 * 2 - maxStagedFloats;
        staging_.erase(staging_.begin(), staging_.begin() + static_cast<long>(excess));
    }
    switch (effectiveCodec()) {
        case AudioCodecType::lpcm16: runLPCM16(); break;
        case AudioCodecType::lpcm24: runLPCM24(); break;
        case AudioCodecType::aacELD: runAAC(); break;
        case AudioCodecType::none:
            staging_.clear();
            stagingHead_ = 0;
            break;
    }
    compactStaging();
}

void AudioEncoder::compactStaging() {
    if (stagingHead_ == 0) return;
    staging_.erase(staging_.begin(), staging_.begin() + static_cast<long>(stagingHead_));
    stagingHead_ = 0;
}

// ---- chunkers ----------------------------------------------------------------------------------

void AudioEncoder::runLPCM16() {
    while (stagedCount() >= lpcm16ChunkFloats) {
        const float peak = peakOf(stagedFront(), lpcm16ChunkFloats);
        Bytes data = pcmBytes(stagedFront(), lpcm16ChunkFloats, 32'767, 2);
        consume(lpcm16ChunkFloats);
        emit(rawValue(AudioCodecType::lpcm16), 5, std::move(data), peak);
    }
}

void AudioEncoder::runLPCM24() {
    while (stagedCount() >= lpcm24ChunkFloats) {
        const float peak = peakOf(stagedFront(), lpcm24ChunkFloats);
        Bytes data = pcmBytes(stagedFront(), lpcm24ChunkFloats, 8'388'607, 3);
        if (!loggedFirstNonSilentSignal_ && peak > lpcm24SignalPeak) {
            loggedFirstNonSilentSignal_ = true;
            systemLog_.log("LPCM24 active audio captured: peak={:.4f} seq={}", peak, frameSeq_);
        }
        consume(lpcm24ChunkFloats);
        emit(rawValue(AudioCodecType::lpcm24), 4, std::move(data), peak);
    }
}

void AudioEncoder::runAAC() {
    if (!converter_) {
        setActiveCodec(AudioCodecType::lpcm16);
        return runLPCM16();
    }
    while (stagedCount() >= aacChunkFloats) {
        const float* chunk = stagedFront();
        const bool silent =
            std::all_of(chunk, chunk + aacChunkFloats, [](float x) { return std::fabs(x) < silenceThreshold; });
        if (!silent) {
            consecutiveSilentChunks_ = 0;
        } else if (++consecutiveSilentChunks_ > maxSilentChunksSent) {
            consume(aacChunkFloats);
            continue;
        }
        if (!encodeAACChunk()) return;
    }
}

// Encodes the chunk at the front of the staging; false when the converter
// failed and the encoder went over to 16-bit PCM.
bool AudioEncoder::encodeAACChunk() {
    std::copy_n(stagedFront(), aacChunkFloats, converterInputBuffer_.begin());
    const float peak = peakOf(converterInputBuffer_.data(), aacChunkFloats);
    converterInputFloatCount_ = aacChunkFloats;
    consume(aacChunkFloats);
    inputChunkConsumed_ = false;

    converterOutput_.resize(std::max<uint32_t>(maxOutputPacketSize_, 1024));
    AudioStreamPacketDescription description{};
    uint32_t packets = 1;
    const OSStatus status = converter_->fillComplexBuffer(
        [this](uint32_t& requested, AudioConverterInput& input) { return supplyConverterInput(requested, input); },
        packets, converterOutput_, std::span(&description, 1));
    if (status != MediaStatus::noError || packets == 0) {
        disposeConverter();
        setActiveCodec(AudioCodecType::lpcm16);
        stagingHead_ -= aacChunkFloats;  // the chunk is still in place: put it back in front
        runLPCM16();
        return false;
    }
    const auto size = static_cast<size_t>(description.dataByteSize);
    if (size == 0 || description.startOffset < 0 ||
        static_cast<size_t>(description.startOffset) > converterOutput_.size() - size ||
        size > converterOutput_.size()) {
        return true;  // nothing usable: dropped without a sequence number
    }
    const bool sendCookie = !magicCookie_.empty() && magicCookie_.size() <= maxCookieBytesSent;
    Bytes payload;
    payload.reserve(2 + (sendCookie ? magicCookie_.size() : 0) + size);
    appendBigEndian(payload, static_cast<uint16_t>(sendCookie ? magicCookie_.size() : 0));
    if (sendCookie) payload.insert(payload.end(), magicCookie_.begin(), magicCookie_.end());
    const auto packet = converterOutput_.begin() + static_cast<long>(description.startOffset);
    payload.insert(payload.end(), packet, packet + static_cast<long>(size));
    emit(rawValue(AudioCodecType::aacELD), 10, std::move(payload), peak);
    return true;
}

OSStatus AudioEncoder::supplyConverterInput(uint32_t& packets, AudioConverterInput& input) {
    if (inputChunkConsumed_ || converterInputFloatCount_ == 0) {
        packets = 0;
        return MediaStatus::noError;
    }
    const auto frames = std::min<uint32_t>(packets, static_cast<uint32_t>(converterInputFloatCount_ / 2));
    input = {.data = reinterpret_cast<const uint8_t*>(converterInputBuffer_.data()),
             .byteSize = frames * 8,
             .numberChannels = 2};
    packets = frames;
    inputChunkConsumed_ = true;
    return MediaStatus::noError;
}

// ---- output ------------------------------------------------------------------------------------

void AudioEncoder::emit(uint8_t codecRaw, uint8_t frameDurationMs, Bytes data, float peak) {
    ++frameSeq_;
    EncodedAudioHandler handler;
    {
        std::lock_guard guard(stateLock_);
        lastObservedPeak_ = std::max(lastObservedPeak_, peak);
        ++encodedPacketsTotal_;
        handler = onEncodedAudio_;
    }
    if (!handler) return;
    handler(AudioFramePacket{.header = {.frameSeq = frameSeq_,
                                        .codecRaw = codecRaw,
                                        .channels = stereo,
                                        .sampleRateKhz = sampleRateKhz,
                                        .frameDurationMs = frameDurationMs},
                             .data = std::move(data)});
}

AudioEncoder::Statistics AudioEncoder::statistics() const {
    std::lock_guard guard(stateLock_);
    return {lastObservedPeak_, encodedPacketsTotal_};
}

AudioEncoder::DebugState AudioEncoder::debugState() const {
    return queue_->sync([this] {
        DebugState state{.stagedFloats = stagedCount(),
                         .frameSeq = frameSeq_,
                         .consecutiveSilentChunks = consecutiveSilentChunks_,
                         .hasConverter = converter_ != nullptr,
                         .magicCookieBytes = magicCookie_.size()};
        std::lock_guard guard(stateLock_);
        state.requestedCodec = requestedCodec_;
        return state;
    });
}

}  // namespace orvane
