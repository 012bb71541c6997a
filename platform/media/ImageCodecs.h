#pragma once

#include <cstdint>
#include <expected>

#include "core/common/Bytes.h"
#include "platform/media/ImageTypes.h"

// The format back-ends behind ImageSource.h and ImageDestination.h. Each
// reads the header first and refuses an image over the decode options'
// pixel limit before it allocates the pixels.
namespace orvane::imagecodec {

// Pixel counts compared without overflow.
inline bool exceedsPixelLimit(uint64_t width, uint64_t height, const ImageDecodeOptions& options) {
    return width == 0 || height == 0 || width > options.maxPixels / height;
}

std::expected<ImageProperties, ImageError> jpegProperties(ByteView data);
// Decodes at the smallest of the library's scales (1/8 … 1) whose size still
// covers minWidth × minHeight; 0 × 0 decodes at full size. Always RGB.
std::expected<ImageBitmap, ImageError> decodeJpeg(ByteView data, const ImageDecodeOptions& options,
                                                  uint32_t minWidth = 0, uint32_t minHeight = 0);
// quality in 0…1; alpha is dropped (the colour is composited on black).
std::expected<Bytes, ImageError> encodeJpeg(const ImageBitmap& bitmap, double quality);

std::expected<ImageProperties, ImageError> pngProperties(ByteView data);
std::expected<ImageBitmap, ImageError> decodePng(ByteView data, const ImageDecodeOptions& options);

std::expected<ImageProperties, ImageError> tiffProperties(ByteView data);
std::expected<ImageBitmap, ImageError> decodeTiff(ByteView data, const ImageDecodeOptions& options);
std::expected<Bytes, ImageError> encodeTiff(const ImageBitmap& bitmap);

std::expected<ImageProperties, ImageError> heifProperties(ByteView data);
std::expected<ImageBitmap, ImageError> decodeHeif(ByteView data, const ImageDecodeOptions& options);

// WebP, GIF (its first frame) and BMP, through FFmpeg's decoders.
std::expected<ImageProperties, ImageError> headerProperties(ImageFormat format, ByteView data);
std::expected<ImageBitmap, ImageError> decodeWithFfmpeg(ImageFormat format, ByteView data,
                                                        const ImageDecodeOptions& options);

}  // namespace orvane::imagecodec
