#pragma once

#include <optional>

#include "core/common/Bytes.h"
#include "platform/desktop/RgbaImage.h"

namespace orvane {

// One PNG image (8-bit RGBA, straight alpha as the format wants it) written
// to memory from a premultiplied bitmap. None when the bitmap is not well
// formed or the PNG library fails.
std::optional<Bytes> encodePng(const RgbaImage& premultiplied);

}  // namespace orvane
