#include "platform/desktop/MultiSizeImage.h"

#include <algorithm>
#include <cmath>

#include "core/common/Check.h"

namespace orvane {

std::shared_ptr<const MultiSizeImage> MultiSizeImage::make(Size sizePoints, std::vector<RgbaImage> representations) {
    return std::make_shared<const MultiSizeImage>(Passkey{}, sizePoints, std::move(representations));
}

MultiSizeImage::MultiSizeImage(Passkey, Size sizePoints, std::vector<RgbaImage> representations)
    : size_(sizePoints), representations_(std::move(representations)) {
    for (const auto& representation : representations_) {
        ORVANE_CHECK(representation.isWellFormed()) << "image bitmap of the wrong shape";
    }
}

std::optional<RgbaImage> MultiSizeImage::rasterise(std::optional<double> proposedSidePoints) const {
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

}  // namespace orvane
