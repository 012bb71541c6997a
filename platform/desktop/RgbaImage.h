#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane {

// A bitmap of 8-bit RGBA pixels with premultiplied alpha (each colour
// component at most its alpha), rows top to bottom, 4 × width bytes a row.
// Premultiplied so that filtering never bleeds the colour of transparent
// pixels into the edges of a shape.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels{};  // 4 × width × height bytes

    static constexpr uint32_t maxSide = 4096;

    // Fully transparent.
    static RgbaImage transparent(uint32_t width, uint32_t height) {
        return {width, height, std::vector<uint8_t>(size_t{4} * width * height, 0)};
    }

    bool isWellFormed() const {
        return width > 0 && height > 0 && width <= maxSide && height <= maxSide &&
               pixels.size() == size_t{4} * width * height;
    }

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// The image resampled to `width` × `height` with high interpolation quality:
// a separable Catmull-Rom filter, widened by the reduction factor when
// shrinking so that every source pixel counts. Output stays premultiplied.
// The same size gives an exact copy. None when either image is not well
// formed (zero or over maxSide on a side, or pixels of the wrong length).
std::optional<RgbaImage> scaleImage(const RgbaImage& source, uint32_t width, uint32_t height);

}  // namespace orvane
