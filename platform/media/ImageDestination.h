#pragma once

#include <cstdint>
#include <expected>

#include "core/common/Bytes.h"
#include "platform/media/ImageTypes.h"

namespace orvane {

// Writing still images (PNG is in PngEncoder.h). Stateless; any thread.

// A baseline JPEG (4:2:0) at `quality` from 0 to 1, the scale the platform's
// "compression factor" uses (0.85 → libjpeg quality 85). A bitmap with alpha
// is composited on black: JPEG keeps no alpha. invalidArgument for a bitmap
// that is not well formed or a quality outside 0…1.
std::expected<Bytes, ImageError> encodeJpeg(const ImageBitmap& bitmap, double quality);

// A TIFF of one image: 8-bit RGB or RGBA (unassociated alpha), LZW with the
// horizontal predictor, strips of about 64 KiB.
std::expected<Bytes, ImageError> encodeTiff(const ImageBitmap& bitmap);

// A JPEG thumbnail of an image file's bytes, as a file list shows it: the
// image upright (its orientation applied), its longer side at most
// maxPixelSize, decoded at reduced size where the format allows
// (decodeThumbnail in ImageSource.h).
std::expected<Bytes, ImageError> makeJpegThumbnail(ByteView data, uint32_t maxPixelSize, double quality,
                                                   ImageDecodeOptions options = {});

}  // namespace orvane
