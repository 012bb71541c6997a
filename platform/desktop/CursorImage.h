#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/MultiSizeImage.h"

namespace orvane {

// Cursors are multi-size images like any other picture.
using CursorImage = MultiSizeImage;

// The cursor the system shows: its picture and the point of the picture that
// is the pointer's location (points from the top-left corner).
struct SystemCursor {
    std::shared_ptr<const CursorImage> image{};
    Point hotSpot{};
    friend bool operator==(const SystemCursor&, const SystemCursor&) = default;
};

// The system's built-in cursors, drawn at 1× and 2×.
enum class CursorShape : uint8_t { arrow, iBeam, pointingHand, crosshair };

std::string_view toString(CursorShape shape);
std::optional<CursorShape> cursorShapeFromString(std::string_view text);

// One image object per shape for the whole process, so that switching back
// to a shape gives the very same image.
SystemCursor builtInCursor(CursorShape shape);

}  // namespace orvane
