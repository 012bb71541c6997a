#pragma once

#include <cstdint>
#include <expected>

#include "core/common/Bytes.h"
#include "platform/desktop/MultiSizeImage.h"
#include "platform/desktop/RgbaImage.h"
#include "platform/media/ImageTypes.h"

namespace orvane {

// Renders an app's icon file into the square PNG that the app catalog sends
// its clients (160 pixels a side there). The file is what an icon theme or a
// desktop entry names: an SVG (drawn by librsvg at the requested size, so it
// stays sharp), a simple XPM (XPM 3 with hex, "None" and the basic colour
// names), or any raster format of ImageSource.h. A raster is scaled with high
// quality; a picture that is not square keeps its proportions and is centred
// on a transparent square. The result is always side × side, 8-bit RGBA.
//
// Icon files are outside input: files over maxIconFileBytes, pictures over
// RgbaImage::maxSide on a side, XPMs beyond the limits below and SVGs that
// librsvg rejects give an error, never an unbounded cost. An SVG may not load
// anything outside itself.
struct AppIconRenderer {
    static constexpr uint32_t catalogIconSide = 160;
    static constexpr uint32_t maxSide = 1024;             // largest side asked for
    static constexpr size_t maxIconFileBytes = 8u << 20;  // 8 MiB
    static constexpr uint32_t maxXpmSide = 1024;
    static constexpr uint32_t maxXpmColours = 4096;
    static constexpr uint32_t maxXpmCharsPerPixel = 4;

    static std::expected<Bytes, ImageError> renderIconPng(ByteView iconFile, uint32_t side);

    // An icon the workspace holds at several sizes: the representation that
    // covers a square of max(side, 256), scaled into side × side.
    static std::expected<Bytes, ImageError> renderIconPng(const MultiSizeImage& icon, uint32_t side);

    // The icon file as a premultiplied bitmap of side × side (the step before
    // the PNG encoding above).
    static std::expected<RgbaImage, ImageError> renderIcon(ByteView iconFile, uint32_t side);

    // An XPM picture at its own size.
    static std::expected<RgbaImage, ImageError> decodeXpm(ByteView data);
};

}  // namespace orvane
