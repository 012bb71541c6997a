#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>

#include "core/common/Bytes.h"
#include "platform/media/AudioFormat.h"
#include "platform/media/MediaStatus.h"

namespace orvane {

// Where one packet of a converter's output lies in the output buffer.
struct AudioStreamPacketDescription {
    int64_t startOffset = 0;
    uint32_t variableFramesInPacket = 0;
    uint32_t dataByteSize = 0;
};

// The input a converter reads in one turn of its input procedure: packets of
// the input format, interleaved, in one buffer.
struct AudioConverterInput {
    const uint8_t* data = nullptr;
    uint32_t byteSize = 0;
    uint32_t numberChannels = 0;
};

// Converts audio from one stream description to another (for example linear
// PCM to AAC-ELD), pulling its input through a procedure the caller gives to
// each fillComplexBuffer call. One thread at a time.
class AudioConverter {
  public:
    // Asked for `packets` input packets, the procedure points `input` at up
    // to that many and sets `packets` to how many it gave (0: none for now).
    // A non-zero status ends the fill with that status.
    using InputProcedure = std::function<OSStatus(uint32_t& packets, AudioConverterInput& input)>;

    virtual ~AudioConverter() = default;

    virtual OSStatus setEncodeBitRate(uint32_t bitsPerSecond) = 0;
    virtual std::expected<uint32_t, OSStatus> maximumOutputPacketSize() const = 0;
    virtual std::expected<uint32_t, OSStatus> magicCookieSize() const = 0;
    virtual std::expected<Bytes, OSStatus> magicCookie() const = 0;

    // Converts into `output` at most `packets` packets (one description each
    // in `descriptions`, which holds at least `packets`); on return `packets`
    // says how many were written.
    virtual OSStatus fillComplexBuffer(const InputProcedure& input, uint32_t& packets, std::span<uint8_t> output,
                                       std::span<AudioStreamPacketDescription> descriptions) = 0;
};

class AudioConverterFactory {
  public:
    virtual ~AudioConverterFactory() = default;
    virtual std::expected<std::unique_ptr<AudioConverter>, OSStatus> makeConverter(
        const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output) = 0;
};

// The converters of this platform. No AAC-ELD encoder is available here (the
// distribution's codec libraries carry none), and nothing else asks for a
// conversion, so every request fails with audioFormatNotSupported and callers
// take their own fall-back.
class DefaultAudioConverterFactory final : public AudioConverterFactory {
  public:
    std::expected<std::unique_ptr<AudioConverter>, OSStatus> makeConverter(
        const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output) override;
};

}  // namespace orvane
