#include "platform/desktop/CursorImage.h"

#include <gtest/gtest.h>

#include "platform/desktop/RgbaImage.h"

namespace orvane {
namespace {

RgbaImage solid(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
    RgbaImage image = RgbaImage::transparent(width, height);
    for (size_t i = 0; i < image.pixels.size(); i += 4) std::copy(rgba.begin(), rgba.end(), image.pixels.begin() + i);
    return image;
}

bool premultiplied(const RgbaImage& image) {
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            if (image.pixels[i + c] > image.pixels[i + 3]) return false;
        }
    }
    return true;
}

TEST(RgbaImageTest, ScalingKeepsFlatColourAndPremultipliedPixelsAndRefusesBadSizes) {
    const auto flat = solid(64, 32, {40, 80, 120, 200});
    for (auto [width, height] : {std::pair{64u, 32u}, {16u, 8u}, {100u, 50u}, {1u, 1u}, {3u, 200u}}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        auto scaled = scaleImage(flat, width, height);
        ASSERT_TRUE(scaled.has_value());
        EXPECT_EQ(scaled->width, width);
        EXPECT_EQ(scaled->height, height);
        EXPECT_EQ(*scaled, solid(width, height, {40, 80, 120, 200}));
    }
    // A hard edge overshoots under a cubic; the result is still premultiplied.
    auto edge = RgbaImage::transparent(8, 8);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 4; x < 8; ++x) std::fill_n(edge.pixels.begin() + 4 * (8 * y + x), 4, uint8_t{255});
    }
    auto enlarged = scaleImage(edge, 37, 37);
    ASSERT_TRUE(enlarged.has_value());
    EXPECT_TRUE(premultiplied(*enlarged));

    EXPECT_FALSE(scaleImage(flat, 0, 10).has_value());
    EXPECT_FALSE(scaleImage(flat, 10, RgbaImage::maxSide + 1).has_value());
    EXPECT_FALSE(scaleImage(RgbaImage{4, 4, {}}, 2, 2).has_value());
}

TEST(CursorImageTest, BuiltInShapesAreOneObjectEachWithOneAndTwoTimesBitmaps) {
    const auto arrow = builtInCursor(CursorShape::arrow);
    EXPECT_EQ(arrow.image, builtInCursor(CursorShape::arrow).image);
    EXPECT_NE(arrow.image, builtInCursor(CursorShape::iBeam).image);
    EXPECT_EQ(arrow.image->size(), (Size{32, 32}));
    ASSERT_EQ(arrow.image->representations().size(), 2u);
    EXPECT_EQ(arrow.image->representations()[0].width, 32u);
    EXPECT_EQ(arrow.image->representations()[1].width, 64u);
    for (auto shape : {CursorShape::arrow, CursorShape::iBeam, CursorShape::pointingHand, CursorShape::crosshair}) {
        SCOPED_TRACE(toString(shape));
        const auto cursor = builtInCursor(shape);
        EXPECT_EQ(cursorShapeFromString(toString(shape)), shape);
        for (const auto& bitmap : cursor.image->representations()) {
            EXPECT_TRUE(premultiplied(bitmap));
            // Opaque under the hot spot's neighbourhood somewhere: the shape is drawn.
            EXPECT_NE(std::count(bitmap.pixels.begin(), bitmap.pixels.end(), uint8_t{255}), 0);
        }
    }
    EXPECT_FALSE(cursorShapeFromString("wait").has_value());
}

TEST(CursorImageTest, RasterisingFitsTheProposedSquareFromTheBestBitmap) {
    // A 1× bitmap of one colour and a 2× bitmap of another tell which was used.
    const auto image = CursorImage::make({32, 16}, {solid(32, 16, {255, 0, 0, 255}), solid(64, 32, {0, 0, 255, 255})});
    struct Case {
        std::optional<double> side;
        uint32_t width, height;
        uint8_t red;
    } cases[] = {{24, 24, 12, 255}, {32, 32, 16, 255}, {48, 48, 24, 0}, {128, 128, 64, 0}, {std::nullopt, 64, 32, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side.value_or(-1));
        auto bitmap = image->rasterise(c.side);
        ASSERT_TRUE(bitmap.has_value());
        EXPECT_EQ(bitmap->width, c.width);
        EXPECT_EQ(bitmap->height, c.height);
        EXPECT_EQ(bitmap->pixels[0], c.red);
    }
    EXPECT_FALSE(image->rasterise(0.0).has_value());
    EXPECT_FALSE(image->rasterise(std::nan("")).has_value());
    EXPECT_FALSE(CursorImage::make({16, 16}, {})->rasterise(16.0).has_value());
}

}  // namespace
}  // namespace orvane
