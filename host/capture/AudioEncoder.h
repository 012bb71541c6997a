#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/common/Bytes.h"
#include "core/control/StreamModel.h"
#include "core/wire/AudioFramePacket.h"
#include "platform/media/AudioConverter.h"
#include "platform/media/SampleBuffer.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/SystemLog.h"

namespace orvane {

// Turns the captured system audio of one session into AudioFramePackets of
// 48 kHz stereo: AAC-ELD through an audio converter (10 ms a packet, the
// payload led by the 2-byte big-endian length of the converter's cookie and
// the cookie itself when it is 1…128 bytes), 16-bit linear PCM (5 ms) or
// 24-bit linear PCM (4 ms), little-endian samples, or nothing.
//
// It falls back from AAC-ELD to 16-bit PCM by itself, for good, when the
// converter cannot be made, when an encode fails or yields no packet, or
// when audio arrives without a converter (after reset()); effectiveCodec tells
// what it really produces. Past 25 silent AAC-ELD chunks in a row (250 ms)
// silence costs no packets until sound returns. More than 80 ms of staged
// audio is cut back to the newest 80 ms. Samples that are not finite count
// as silence.
//
// Threads: ingest() converts on the caller's thread (the capture's audio
// queue) and stages on the encoder's queue "com.vardel.orvane.audio.encoder",
// where every chunk is encoded and onEncodedAudio is called, outside the
// lock, once per packet in sequence order. configure() and reset() run
// synchronously on that queue (inline when already there).
class AudioEncoder : public std::enable_shared_from_this<AudioEncoder> {
    struct Passkey {};

  public:
    static constexpr size_t maxStagedFloats = 7680;      // 80 ms of stereo at 48 kHz
    static constexpr size_t aacChunkFloats = 960;        // 10 ms
    static constexpr size_t lpcm16ChunkFloats = 480;     // 5 ms
    static constexpr size_t lpcm24ChunkFloats = 384;     // 4 ms
    static constexpr float silenceThreshold = 0.00015f;  // below it on every sample, a chunk is silent
    static constexpr int maxSilentChunksSent = 25;
    static constexpr size_t maxCookieBytesSent = 128;
    static constexpr uint32_t aacBitRate = 128'000;
    // Larger capture buffers are refused rather than expanded (about 21 s).
    static constexpr int64_t maxFramesPerBuffer = 1 << 20;

    struct Parts {
        Runtime& runtime;
        std::shared_ptr<AudioConverterFactory> converterFactory;
    };

    using EncodedAudioHandler = std::function<void(const AudioFramePacket& packet)>;

    static std::shared_ptr<AudioEncoder> create(Parts parts);
    AudioEncoder(Passkey, Parts parts);

    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // Starts over with `codec`: a new converter for AAC-ELD (16-bit PCM when
    // none can be made), empty staging, sequence numbers from 1.
    void configure(AudioCodecType codec);
    void ingest(const SampleBuffer& sample);
    // Drops the converter and the staged audio and restarts the sequence; the
    // codecs stay as they are (so AAC-ELD turns into 16-bit PCM with the next
    // audio unless configure() comes first).
    void reset();

    AudioCodecType effectiveCodec() const;
    void setOnEncodedAudio(EncodedAudioHandler handler);

    // Interleaved stereo floats of a linear-PCM sample: exactly 2 × its frame
    // count, frames its data does not cover left silent, mono copied to both
    // sides, channels past the second ignored; none for any other layout
    // than 32-bit float (interleaved or not) and 16-bit integer.
    static std::optional<std::vector<float>> stereoFloats(const SampleBuffer& sample);
    // A float sample as a PCM sample of full scale `scale`: soft-clipped above
    // 0.98, then rounded half away from zero. 1.0 → 32611, 0.5 → 16384 at 32767.
    static int32_t pcmSample(float value, int32_t scale);

    struct Statistics {
        float lastObservedPeak = 0;
        uint32_t encodedPacketsTotal = 0;
    };
    Statistics statistics() const;

    struct DebugState {
        AudioCodecType requestedCodec = AudioCodecType::aacELD;
        size_t stagedFloats = 0;
        uint32_t frameSeq = 0;
        int consecutiveSilentChunks = 0;
        bool hasConverter = false;
        size_t magicCookieBytes = 0;
    };
    // Read on the encoder's queue, after the work posted before it.
    DebugState debugState() const;

  private:
    void configureOnQueue(AudioCodecType codec);
    bool makeConverter();
    void disposeConverter();
    void stage(std::vector<float> floats);
    size_t stagedCount() const { return staging_.size() - stagingHead_; }
    const float* stagedFront() const { return staging_.data() + stagingHead_; }
    void consume(size_t count) { stagingHead_ += count; }
    void compactStaging();
    void runLPCM16();
    void runLPCM24();
    void runAAC();
    bool encodeAACChunk();
    OSStatus supplyConverterInput(uint32_t& packets, AudioConverterInput& input);
    void emit(uint8_t codecRaw, uint8_t frameDurationMs, Bytes data, float peak);
    void setActiveCodec(AudioCodecType codec);

    Runtime& runtime_;
    std::shared_ptr<AudioConverterFactory> converterFactory_;
    std::shared_ptr<SerialQueue> queue_;
    SystemLog systemLog_{"com.vardel.orvane.mac", "AudioEncoder"};

    mutable std::mutex stateLock_;
    AudioCodecType requestedCodec_ = AudioCodecType::aacELD;
    AudioCodecType activeCodec_ = AudioCodecType::aacELD;
    float lastObservedPeak_ = 0;
    uint32_t encodedPacketsTotal_ = 0;
    EncodedAudioHandler onEncodedAudio_;

    // Touched only on queue_.
    std::unique_ptr<AudioConverter> converter_;
    Bytes magicCookie_;
    uint32_t maxOutputPacketSize_ = 1024;
    std::vector<float> staging_;
    size_t stagingHead_ = 0;  // floats before it have been taken
    uint32_t frameSeq_ = 0;
    bool loggedFirstNonSilentSignal_ = false;
    int consecutiveSilentChunks_ = 0;
    std::array<float, aacChunkFloats> converterInputBuffer_{};
    size_t converterInputFloatCount_ = 0;
    bool inputChunkConsumed_ = false;
    Bytes converterOutput_;
};

}  // namespace orvane
