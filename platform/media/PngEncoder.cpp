#include "platform/media/PngEncoder.h"

#include <algorithm>
#include <csetjmp>

#include <png.h>

namespace orvane {

namespace {

// PNG stores straight alpha; a premultiplied component is divided back out,
// rounding to the nearest value.
ImageBitmap unpremultiplied(const RgbaImage& image) {
    ImageBitmap bitmap{.width = image.width, .height = image.height, .channels = 4};
    Bytes& straight = bitmap.pixels;
    straight.resize(image.pixels.size());
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        const unsigned alpha = image.pixels[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            const unsigned value = image.pixels[i + c];
            straight[i + c] = alpha == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (value * 255 + alpha / 2) / alpha));
        }
        straight[i + 3] = static_cast<uint8_t>(alpha);
    }
    return bitmap;
}

void appendToBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

// libpng reports errors by longjmp; this frame holds nothing that needs a
// destructor, so the jump leaves no object half-alive.
bool writePng(const ImageBitmap& image, png_bytep* rows, Bytes* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, &appendToBytes, &noFlush);
    png_set_IHDR(png, info, image.width, image.height, 8,
                 image.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_compression_level(png, 9);
    for (uint32_t y = 0; y < image.height; ++y) {
        rows[y] = const_cast<png_bytep>(image.pixels.data() + size_t{image.channels} * image.width * y);
    }
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<Bytes> encodePng(const RgbaImage& premultiplied) {
    if (!premultiplied.isWellFormed()) return std::nullopt;
    auto png = encodePng(unpremultiplied(premultiplied));
    if (!png) return std::nullopt;
    return std::move(*png);
}

std::expected<Bytes, ImageError> encodePng(const ImageBitmap& bitmap) {
    if (!bitmap.isWellFormed()) return std::unexpected(ImageError::invalidArgument);
    std::vector<png_bytep> rows(bitmap.height);
    Bytes out;
    if (!writePng(bitmap, rows.data(), &out)) return std::unexpected(ImageError::encodeFailed);
    return out;
}

}  // namespace orvane
