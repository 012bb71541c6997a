#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/common/Bytes.h"

namespace orvane {

// The still-image formats the host reads. PNG, JPEG and TIFF are also written.
enum class ImageFormat : uint8_t { png, jpeg, tiff, heif, webp, gif, bmp };

std::string_view toString(ImageFormat format);

// Why an image could not be read or written.
enum class ImageError : uint8_t {
    unknownFormat,    // the bytes start like none of the formats above
    truncated,        // the data ends before the image does
    corrupt,          // the data breaks the format's rules
    unsupported,      // a valid image of a kind we do not decode (CMYK JPEG, …)
    tooLarge,         // more pixels (or bytes) than the caller allows
    invalidArgument,  // a size, quality or bitmap the operation cannot use
    encodeFailed,     // the encoder gave up
};

std::string_view message(ImageError error);

// What a reader learns from an image's header without decoding it. The pixel
// size is the stored one; `orientation` is the EXIF orientation (1 to 8, 1 =
// stored upright) that a viewer applies on top, from the JPEG's Exif block or
// the TIFF's own tag, else 1. HEIF images carry their rotation inside the
// container and are decoded upright, so they report 1 and their upright size.
struct ImageProperties {
    ImageFormat format = ImageFormat::png;
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    uint8_t orientation = 1;

    friend bool operator==(const ImageProperties&, const ImageProperties&) = default;
};

// Decoded pixels: 8 bits a sample, rows top to bottom with no padding, either
// RGB (3 channels) or RGBA with straight (not premultiplied) alpha (4).
struct ImageBitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 4;
    Bytes pixels{};

    bool isWellFormed() const {
        return width > 0 && height > 0 && (channels == 3 || channels == 4) &&
               pixels.size() == size_t{channels} * width * height;
    }

    friend bool operator==(const ImageBitmap&, const ImageBitmap&) = default;
};

// Limits of one decode. A decode compares the header's pixel count with
// maxPixels before it allocates anything for the pixels: a 200-byte file that
// claims 60000 × 60000 pixels costs nothing.
struct ImageDecodeOptions {
    uint64_t maxPixels = 100'000'000;  // 100 Mpx: a 10000 × 10000 scan, 400 MB as RGBA
};

}  // namespace orvane
