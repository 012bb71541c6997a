#pragma once

#include <cstdint>
#include <expected>

#include "core/common/Bytes.h"
#include "platform/desktop/RgbaImage.h"
#include "platform/media/ImageTypes.h"

namespace orvane {

// An SVG document drawn by librsvg into a transparent side × side square,
// fitted with its proportions kept and centred. Nothing outside the document
// is loaded (it has no base location). corrupt when librsvg cannot read it.
std::expected<RgbaImage, ImageError> renderSvg(ByteView svg, uint32_t side);

}  // namespace orvane
