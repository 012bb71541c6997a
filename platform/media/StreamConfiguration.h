#pragma once

#include <cstdint>
#include <optional>

#include "platform/desktop/Geometry.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"

namespace orvane {

enum class CaptureResolution : uint8_t { automatic, best, nominal };
enum class CaptureColorSpace : uint8_t { sRGB, displayP3 };

// How a capture stream runs: frame size and format, rate cap, what it shows
// and whether it carries audio. Defaults are those of a new configuration.
struct StreamConfiguration {
    int64_t width = 1920;  // pixels of the delivered frames
    int64_t height = 1080;
    bool scalesToFit = false;
    bool preservesAspectRatio = true;  // letterbox rather than stretch
    CaptureResolution captureResolution = CaptureResolution::automatic;
    int64_t queueDepth = 3;            // frames the consumer may hold before new ones are dropped
    std::optional<Rect> sourceRect{};  // points, relative to the captured display's top-left corner
    bool showsCursor = true;
    MediaTime minimumFrameInterval{};  // invalid or zero: the display's own rate
    bool ignoreShadowsSingleWindow = false;
    bool shouldBeOpaque = false;
    YCbCrMatrix colorMatrix = YCbCrMatrix::bt709;
    PixelFormat pixelFormat = PixelFormat::bgra;
    CaptureColorSpace colorSpace = CaptureColorSpace::sRGB;
    bool capturesAudio = false;
    int64_t sampleRate = 48'000;
    int64_t channelCount = 2;
    bool excludesCurrentProcessAudio = false;

    friend bool operator==(const StreamConfiguration&, const StreamConfiguration&) = default;
};

}  // namespace orvane
