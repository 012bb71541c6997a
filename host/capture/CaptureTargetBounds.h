#pragma once

#include <cstdint>
#include <optional>

#include "core/control/StreamModel.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// What a capture stream shows and at which size: the mode it was resolved
// for, the display or window captured, the captured area on the desktop and
// the size of the frames delivered.
struct CaptureTargetBounds {
    CaptureMode mode = CaptureMode::virtualDisplay;
    std::optional<uint32_t> displayID{};  // display kinds: the display actually captured
    std::optional<uint32_t> windowID{};   // window kinds: the window; appStage: the config's window
    Rect globalFrame{};                   // points, global desktop coordinates
    int64_t pixelWidth = 0;               // even, at least 320
    int64_t pixelHeight = 0;              // even, at least 240

    friend bool operator==(const CaptureTargetBounds&, const CaptureTargetBounds&) = default;
};

}  // namespace orvane
