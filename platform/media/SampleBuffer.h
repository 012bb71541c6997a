#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/common/Bytes.h"
#include "platform/media/AudioFormat.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

namespace orvane {

// What a capture stream says about one video frame. Only a complete frame has
// new content; the others report that the screen did not change (idle), shows
// nothing (blank), is paused (suspended), or mark the stream's start and end.
enum class FrameStatus : int64_t { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

// A value of a sample attachment, as the platform gives it: normally a number,
// but a consumer must not assume that.
using AttachmentValue = std::variant<int64_t, std::string>;

// The first attachment dictionary of a video sample.
struct FrameInfo {
    std::optional<AttachmentValue> status{};  // the frame status key; see FrameStatus
    friend bool operator==(const FrameInfo&, const FrameInfo&) = default;
};

// One buffer of an audio buffer list: the interleaved samples of
// `numberChannels` channels, or one channel of a non-interleaved list.
struct AudioBuffer {
    uint32_t numberChannels = 1;
    Bytes data{};
};

// A block of audio as a capture delivers it: the stream description of its
// format, the number of frames it holds, and its buffers (one for
// interleaved samples, one per channel otherwise). The buffers' sizes come
// from the producer: a reader checks them against the description and the
// frame count before it trusts them.
struct AudioBufferList {
    std::optional<AudioStreamBasicDescription> format{};  // none: no audio format described
    int64_t sampleCount = 0;                              // frames
    std::vector<AudioBuffer> buffers{};

    size_t frameCount() const { return sampleCount > 0 ? static_cast<size_t>(sampleCount) : 0; }

    // Native-endian 32-bit float, one buffer per channel, as captures deliver
    // system audio; every channel must hold the same number of samples.
    static AudioBufferList planarFloat(double sampleRate, const std::vector<std::vector<float>>& channels);
};

// One sample of a capture stream: a video frame (imageBuffer) or a block of
// audio (audioBuffers), with its presentation time. Cheap to copy: the
// payload is shared, never copied.
struct SampleBuffer {
    bool isValid = true;
    MediaTime presentationTime{};
    MediaTime duration{};
    std::optional<FrameInfo> frameInfo{};  // none: the sample has no attachments
    std::shared_ptr<PixelBuffer> imageBuffer{};
    std::shared_ptr<const AudioBufferList> audioBuffers{};
};

}  // namespace orvane
