#include "platform/media/PngEncoder.h"

#include <gtest/gtest.h>
#include <png.h>

namespace orvane {
namespace {

// Reads a PNG back as straight RGBA through libpng's simplified reader.
std::optional<RgbaImage> decode(const Bytes& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out = RgbaImage::transparent(image.width, image.height);
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
    return out;
}

TEST(PngEncoderTest, WritesStraightAlphaThatReadsBackAsThePremultipliedPixelsMeant) {
    RgbaImage image = RgbaImage::transparent(3, 2);
    // Opaque red, half-transparent white (premultiplied 128), fully transparent, half-transparent blue.
    const uint8_t pixels[] = {255, 0, 0,  255, 128, 128, 128, 128, 0, 0, 0, 0,
                              0,   0, 64, 64,  10,  20,  30,  255, 1, 1, 1, 2};
    std::copy(std::begin(pixels), std::end(pixels), image.pixels.begin());
    const auto png = encodePng(image);
    ASSERT_TRUE(png.has_value());
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ(png_sig_cmp(png->data(), 0, 8), 0);

    const auto decoded = decode(*png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    const uint8_t straight[] = {255, 0, 0,   255, 255, 255, 255, 128, 0,   0,   0,   0,
                                0,   0, 255, 64,  10,  20,  30,  255, 128, 128, 128, 2};
    EXPECT_TRUE(std::equal(std::begin(straight), std::end(straight), decoded->pixels.begin()));
}

TEST(PngEncoderTest, RefusesABitmapOfTheWrongShape) {
    EXPECT_FALSE(encodePng(RgbaImage{2, 2, Bytes(15)}).has_value());
    EXPECT_FALSE(encodePng(RgbaImage{}).has_value());
}

}  // namespace
}  // namespace orvane
