#include "platform/media/ImageSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/media/ImageCodecs.h"

namespace orvane {

namespace {

bool startsWith(ByteView data, std::string_view prefix, size_t at = 0) {
    return data.size() >= at + prefix.size() && std::memcmp(data.data() + at, prefix.data(), prefix.size()) == 0;
}

// ISO base media files open with a "ftyp" box whose major brand (or one of
// the compatible ones) names HEIF.
bool isHeif(ByteView data) {
    if (!startsWith(data, "ftyp", 4) || data.size() < 12) return false;
    const size_t boxSize = std::min<size_t>(
        data.size(), uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3]);
    for (size_t at = 8; at + 4 <= boxSize; at += at == 8 ? 8 : 4) {
        for (std::string_view brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif"}) {
            if (startsWith(data, brand, at)) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<ImageFormat> detectImageFormat(ByteView data) {
    if (startsWith(data, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
    if (startsWith(data, "\xFF\xD8\xFF")) return ImageFormat::jpeg;
    if (startsWith(data, std::string_view("II*\0", 4)) || startsWith(data, std::string_view("MM\0*", 4))) {
        return ImageFormat::tiff;
    }
    if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a")) return ImageFormat::gif;
    if (startsWith(data, "BM") && data.size() >= 14) return ImageFormat::bmp;
    if (startsWith(data, "RIFF") && startsWith(data, "WEBP", 8)) return ImageFormat::webp;
    if (isHeif(data)) return ImageFormat::heif;
    return std::nullopt;
}

std::expected<ImageProperties, ImageError> readImageProperties(ByteView data) {
    const auto format = detectImageFormat(data);
    if (!format) return std::unexpected(ImageError::unknownFormat);
    switch (*format) {
        case ImageFormat::png: return imagecodec::pngProperties(data);
        case ImageFormat::jpeg: return imagecodec::jpegProperties(data);
        case ImageFormat::tiff: return imagecodec::tiffProperties(data);
        case ImageFormat::heif: return imagecodec::heifProperties(data);
        default: return imagecodec::headerProperties(*format, data);
    }
}

std::expected<ImageBitmap, ImageError> decodeImage(ByteView data, ImageDecodeOptions options) {
    const auto format = detectImageFormat(data);
    if (!format) return std::unexpected(ImageError::unknownFormat);
    switch (*format) {
        case ImageFormat::png: return imagecodec::decodePng(data, options);
        case ImageFormat::jpeg: return imagecodec::decodeJpeg(data, options);
        case ImageFormat::tiff: return imagecodec::decodeTiff(data, options);
        case ImageFormat::heif: return imagecodec::decodeHeif(data, options);
        default: return imagecodec::decodeWithFfmpeg(*format, data, options);
    }
}

ImageProperties thumbnailSize(const ImageProperties& upright, uint32_t maxPixelSize) {
    const uint32_t longer = std::max(upright.pixelWidth, upright.pixelHeight);
    if (longer <= maxPixelSize || longer == 0) return upright;
    const double scale = static_cast<double>(maxPixelSize) / longer;
    auto side = [&](uint32_t length) {
        return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(length * scale)));
    };
    ImageProperties size = upright;
    size.pixelWidth = side(upright.pixelWidth);
    size.pixelHeight = side(upright.pixelHeight);
    return size;
}

namespace {

bool swapsSides(uint8_t orientation) { return orientation >= 5 && orientation <= 8; }

ImageBitmap flattenedOnBlack(ImageBitmap bitmap) {
    if (bitmap.channels == 3) return bitmap;
    ImageBitmap rgb{.width = bitmap.width, .height = bitmap.height, .channels = 3};
    rgb.pixels.resize(size_t{3} * bitmap.width * bitmap.height);
    for (size_t in = 0, out = 0; out < rgb.pixels.size(); in += 4, out += 3) {
        const unsigned alpha = bitmap.pixels[in + 3];
        for (size_t c = 0; c < 3; ++c)
            rgb.pixels[out + c] = static_cast<uint8_t>((bitmap.pixels[in + c] * alpha + 127) / 255);
    }
    return rgb;
}

}  // namespace

std::expected<ImageBitmap, ImageError> decodeThumbnail(ByteView data, uint32_t maxPixelSize,
                                                       ImageDecodeOptions options) {
    if (maxPixelSize == 0) return std::unexpected(ImageError::invalidArgument);
    const auto properties = readImageProperties(data);
    if (!properties) return std::unexpected(properties.error());
    if (imagecodec::exceedsPixelLimit(properties->pixelWidth, properties->pixelHeight, options)) {
        return std::unexpected(ImageError::tooLarge);
    }
    ImageProperties upright = *properties;
    if (swapsSides(properties->orientation)) std::swap(upright.pixelWidth, upright.pixelHeight);
    const ImageProperties target = thumbnailSize(upright, maxPixelSize);
    // The stored size the thumbnail needs before it is turned.
    uint32_t storedWidth = target.pixelWidth, storedHeight = target.pixelHeight;
    if (swapsSides(properties->orientation)) std::swap(storedWidth, storedHeight);

    auto decoded = properties->format == ImageFormat::jpeg
                       ? imagecodec::decodeJpeg(data, options, storedWidth, storedHeight)
                       : decodeImage(data, options);
    if (!decoded) return std::unexpected(decoded.error());
    ImageBitmap rgb = flattenedOnBlack(std::move(*decoded));
    if (rgb.width != storedWidth || rgb.height != storedHeight) {
        auto resized = resizeImage(rgb, storedWidth, storedHeight);
        if (!resized) return std::unexpected(resized.error());
        rgb = std::move(*resized);
    }
    return applyOrientation(std::move(rgb), properties->orientation);
}

// Orientation k maps the stored pixel (x, y) to a place in the upright image:
// 2 mirrors, 3 turns half way, 4 flips, 5 transposes, 6 turns a quarter
// clockwise, 7 transverses, 8 turns a quarter counter-clockwise.
ImageBitmap applyOrientation(ImageBitmap bitmap, uint8_t orientation) {
    if (orientation < 2 || orientation > 8 || !bitmap.isWellFormed()) return bitmap;
    const uint32_t w = bitmap.width, h = bitmap.height;
    const bool swap = swapsSides(orientation);
    ImageBitmap out{.width = swap ? h : w, .height = swap ? w : h, .channels = bitmap.channels};
    out.pixels.resize(bitmap.pixels.size());
    const size_t n = bitmap.channels;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t ux = x, uy = y;
            switch (orientation) {
                case 2: ux = w - 1 - x; break;
                case 3:
                    ux = w - 1 - x;
                    uy = h - 1 - y;
                    break;
                case 4: uy = h - 1 - y; break;
                case 5:
                    ux = y;
                    uy = x;
                    break;
                case 6:
                    ux = h - 1 - y;
                    uy = x;
                    break;
                case 7:
                    ux = h - 1 - y;
                    uy = w - 1 - x;
                    break;
                case 8:
                    ux = y;
                    uy = w - 1 - x;
                    break;
                default: break;
            }
            std::memcpy(out.pixels.data() + (size_t{uy} * out.width + ux) * n,
                        bitmap.pixels.data() + (size_t{y} * w + x) * n, n);
        }
    }
    return out;
}

}  // namespace orvane
