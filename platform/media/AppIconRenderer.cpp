#include "platform/media/AppIconRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/media/ImageSource.h"
#include "platform/media/PngEncoder.h"
#include "platform/media/SvgRenderer.h"

namespace orvane {

namespace {

bool looksLikeXpm(std::string_view text) { return text.substr(0, 64).find("/* XPM */") != std::string_view::npos; }

bool looksLikeSvg(std::string_view text) {
    const std::string_view head = text.substr(0, 4096);
    return head.find("<svg") != std::string_view::npos;
}

RgbaImage premultiplied(const ImageBitmap& bitmap) {
    RgbaImage image = RgbaImage::transparent(bitmap.width, bitmap.height);
    const size_t n = bitmap.channels;
    for (size_t in = 0, out = 0; out < image.pixels.size(); in += n, out += 4) {
        const unsigned alpha = n == 4 ? bitmap.pixels[in + 3] : 255;
        for (size_t c = 0; c < 3; ++c)
            image.pixels[out + c] = static_cast<uint8_t>((bitmap.pixels[in + c] * alpha + 127) / 255);
        image.pixels[out + 3] = static_cast<uint8_t>(alpha);
    }
    return image;
}

std::expected<RgbaImage, ImageError> decodeRaster(ByteView data) {
    const auto properties = readImageProperties(data);
    if (!properties) return std::unexpected(properties.error());
    if (properties->pixelWidth > RgbaImage::maxSide || properties->pixelHeight > RgbaImage::maxSide) {
        return std::unexpected(ImageError::tooLarge);
    }
    const auto bitmap = decodeImage(data, {.maxPixels = uint64_t{RgbaImage::maxSide} * RgbaImage::maxSide});
    if (!bitmap) return std::unexpected(bitmap.error());
    return premultiplied(applyOrientation(*bitmap, properties->orientation));
}

// Scaled to fit the square with its proportions kept, centred.
std::expected<RgbaImage, ImageError> fitInSquare(const RgbaImage& picture, uint32_t side) {
    if (picture.width == side && picture.height == side) return picture;
    const double scale = static_cast<double>(side) / std::max(picture.width, picture.height);
    const auto width = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(picture.width * scale)), 1, side);
    const auto height = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(picture.height * scale)), 1, side);
    const auto scaled = scaleImage(picture, width, height);
    if (!scaled) return std::unexpected(ImageError::invalidArgument);
    RgbaImage square = RgbaImage::transparent(side, side);
    const uint32_t left = (side - width) / 2, top = (side - height) / 2;
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(square.pixels.data() + (size_t{top + y} * side + left) * 4,
                    scaled->pixels.data() + size_t{y} * width * 4, size_t{width} * 4);
    }
    return square;
}

}  // namespace

std::expected<RgbaImage, ImageError> AppIconRenderer::renderIcon(ByteView iconFile, uint32_t side) {
    if (side == 0 || side > maxSide) return std::unexpected(ImageError::invalidArgument);
    if (iconFile.size() > maxIconFileBytes) return std::unexpected(ImageError::tooLarge);
    const std::string_view text(reinterpret_cast<const char*>(iconFile.data()), iconFile.size());
    if (detectImageFormat(iconFile)) {
        auto picture = decodeRaster(iconFile);
        if (!picture) return std::unexpected(picture.error());
        return fitInSquare(*picture, side);
    }
    if (looksLikeXpm(text)) {
        auto picture = decodeXpm(iconFile);
        if (!picture) return std::unexpected(picture.error());
        return fitInSquare(*picture, side);
    }
    if (looksLikeSvg(text)) return renderSvg(iconFile, side);
    return std::unexpected(ImageError::unknownFormat);
}

std::expected<Bytes, ImageError> AppIconRenderer::renderIconPng(ByteView iconFile, uint32_t side) {
    auto icon = renderIcon(iconFile, side);
    if (!icon) return std::unexpected(icon.error());
    auto png = encodePng(*icon);
    if (!png) return std::unexpected(ImageError::encodeFailed);
    return std::move(*png);
}

std::expected<Bytes, ImageError> AppIconRenderer::renderIconPng(const MultiSizeImage& icon, uint32_t side) {
    if (side == 0 || side > maxSide) return std::unexpected(ImageError::invalidArgument);
    // Proposing at least 256 picks a dense representation even for a small
    // icon, so the scale-down below keeps it sharp.
    auto picture = icon.rasterise(static_cast<double>(std::max<uint32_t>(side, 256)));
    if (!picture) return std::unexpected(ImageError::invalidArgument);
    auto square = fitInSquare(*picture, side);
    if (!square) return std::unexpected(square.error());
    auto png = encodePng(*square);
    if (!png) return std::unexpected(ImageError::encodeFailed);
    return std::move(*png);
}

}  // namespace orvane
