#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

// Planar 32-bit float audio: one vector of samples per channel.
struct AudioBufferList {
    int sampleRate = 48'000;
    std::vector<std::vector<float>> channels;

    size_t frameCount() const { return channels.empty() ? 0 : channels.front().size(); }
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
