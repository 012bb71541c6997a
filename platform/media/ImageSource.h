#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "core/common/Bytes.h"
#include "platform/media/ImageTypes.h"

namespace orvane {

// Reading still images: PNG (libpng), JPEG (libjpeg-turbo, Exif through
// libexif), TIFF (libtiff), HEIF (libheif), and WebP, GIF and BMP (FFmpeg's
// decoders). Everything works on bytes in memory and keeps no state, so any
// thread may call it. Outside data is never trusted: a short file gives
// `truncated`, a damaged one `corrupt`, and a decode refuses an image over
// the options' pixel limit before it allocates the pixels.

// The format by the file's first bytes; none for anything else.
std::optional<ImageFormat> detectImageFormat(ByteView data);

// Format, stored pixel size and orientation, from the header alone.
std::expected<ImageProperties, ImageError> readImageProperties(ByteView data);

// The first image, pixels in stored order (its orientation not applied; HEIF
// is decoded upright). RGB for images without alpha, RGBA otherwise.
std::expected<ImageBitmap, ImageError> decodeImage(ByteView data, ImageDecodeOptions options = {});

// The image as a viewer shows it, its orientation applied, shrunk so that its
// longer side is at most maxPixelSize (never enlarged), always RGB: alpha is
// composited on black as a JPEG would keep it. A JPEG is decoded at the
// smallest of its reduced scales (1/8, 1/4, …) that still covers the result,
// so a 4000 × 3000 photo for a 180-pixel thumbnail decodes only 500 × 375
// pixels. invalidArgument for a maxPixelSize of 0.
std::expected<ImageBitmap, ImageError> decodeThumbnail(ByteView data, uint32_t maxPixelSize,
                                                       ImageDecodeOptions options = {});

// The size of the thumbnail: the upright size scaled so the longer side is
// maxPixelSize, each side rounded and at least 1. The same size when it is
// already within maxPixelSize.
ImageProperties thumbnailSize(const ImageProperties& upright, uint32_t maxPixelSize);

// The bitmap turned as EXIF orientation `orientation` (1 to 8) says a viewer
// shows it: 6 turns it a quarter clockwise, so a 4 × 3 bitmap becomes 3 × 4.
// Anything outside 1 to 8 counts as 1.
ImageBitmap applyOrientation(ImageBitmap bitmap, uint8_t orientation);

// The bitmap resampled to width × height (an area filter when shrinking),
// with the same channels. invalidArgument for a bitmap that is not well
// formed or a zero side.
std::expected<ImageBitmap, ImageError> resizeImage(const ImageBitmap& bitmap, uint32_t width, uint32_t height);

}  // namespace orvane
