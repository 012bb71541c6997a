#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/RgbaImage.h"

namespace orvane {

// One cursor picture at one or more pixel densities. Immutable and shared:
// the object itself is the picture's identity, so a reader can tell "the same
// cursor as before" by comparing pointers, as the platform's cursor objects are
// compared.
class CursorImage {
    struct Passkey {};

  public:
    // `representations` are premultiplied bitmaps of one picture, densest last
    // by convention (1× then 2×); each must be well formed. `sizePoints` may be
    // zero, as a platform image may report no size.
    static std::shared_ptr<const CursorImage> make(Size sizePoints, std::vector<RgbaImage> representations);
    CursorImage(Passkey, Size sizePoints, std::vector<RgbaImage> representations);

    Size size() const { return size_; }
    const std::vector<RgbaImage>& representations() const { return representations_; }

    // A bitmap for drawing the cursor into a proposed square of `side`
    // points: the representation with the fewest pixels that still covers
    // the square (else the densest), scaled with high quality to fit the
    // square while keeping its proportions. Without a proposal, the densest
    // representation as it is. None when there is no representation, or the
    // proposal is not a positive finite size.
    std::optional<RgbaImage> rasterise(std::optional<double> proposedSidePoints) const;

  private:
    Size size_;
    std::vector<RgbaImage> representations_;
};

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
