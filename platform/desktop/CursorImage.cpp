#include "platform/desktop/CursorImage.h"

#include <algorithm>
#include <cmath>

#include "core/common/Check.h"

namespace orvane {

std::shared_ptr<const CursorImage> CursorImage::make(Size sizePoints, std::vector<RgbaImage> representations) {
    return std::make_shared<const CursorImage>(Passkey{}, sizePoints, std::move(representations));
}

CursorImage::CursorImage(Passkey, Size sizePoints, std::vector<RgbaImage> representations)
    : size_(sizePoints), representations_(std::move(representations)) {
    for (const auto& representation : representations_) {
        ORVANE_CHECK(representation.isWellFormed()) << "cursor bitmap of the wrong shape";
    }
}

std::optional<RgbaImage> CursorImage::rasterise(std::optional<double> proposedSidePoints) const {
    if (representations_.empty()) return std::nullopt;
    const auto densest = std::max_element(representations_.begin(), representations_.end(),
                                          [](const RgbaImage& a, const RgbaImage& b) { return a.width < b.width; });
    if (!proposedSidePoints) return *densest;
    const double side = *proposedSidePoints;
    if (!std::isfinite(side) || side <= 0 || side > RgbaImage::maxSide) return std::nullopt;

    // Fit the picture's proportions into the square; an image without a size
    // in points has the proportions of its bitmap.
    const double naturalWidth = size_.width > 0 ? size_.width : densest->width;
    const double naturalHeight = size_.height > 0 ? size_.height : densest->height;
    const double fit = side / std::max(naturalWidth, naturalHeight);
    const auto width = static_cast<uint32_t>(std::max(1L, std::lround(naturalWidth * fit)));
    const auto height = static_cast<uint32_t>(std::max(1L, std::lround(naturalHeight * fit)));

    const RgbaImage* best = &*densest;
    for (const auto& representation : representations_) {
        if (representation.width >= width && representation.height >= height && representation.width < best->width) {
            best = &representation;
        }
    }
    return scaleImage(*best, width, height);
}

std::string_view toString(CursorShape shape) {
    switch (shape) {
        case CursorShape::arrow: return "arrow";
        case CursorShape::iBeam: return "iBeam";
        case CursorShape::pointingHand: return "pointingHand";
        case CursorShape::crosshair: return "crosshair";
    }
    return "arrow";
}

std::optional<CursorShape> cursorShapeFromString(std::string_view text) {
    for (auto shape : {CursorShape::arrow, CursorShape::iBeam, CursorShape::pointingHand, CursorShape::crosshair}) {
        if (toString(shape) == text) return shape;
    }
    return std::nullopt;
}

}  // namespace orvane
