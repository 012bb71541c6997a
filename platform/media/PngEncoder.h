#pragma once

#include <expected>
#include <optional>

#include "core/common/Bytes.h"
#include "platform/desktop/RgbaImage.h"
#include "platform/media/ImageTypes.h"

namespace orvane {

// One PNG image (8-bit RGBA, straight alpha as the format wants it) written
// to memory from a premultiplied bitmap. None when the bitmap is not well
// formed or the PNG library fails.
std::optional<Bytes> encodePng(const RgbaImage& premultiplied);

// One PNG image (8-bit RGB or RGBA as the bitmap has it) written to memory.
// invalidArgument for a bitmap that is not well formed.
std::expected<Bytes, ImageError> encodePng(const ImageBitmap& bitmap);

}  // namespace orvane
