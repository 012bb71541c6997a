#include "platform/media/FrameRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orvane {
namespace frame_renderer_test {
namespace {

// The colour of pixel (x, y) as 8- or 10-bit samples, read back from the planes.
VideoRangeColour sampleAt(const PixelBuffer& buffer, int x, int y) {
    const auto& luma = buffer.plane(0);
    const uint8_t* lumaRow = luma.data + static_cast<size_t>(y) * luma.bytesPerRow;
    const auto format = buffer.format();
    if (format == PixelFormat::yuv420v8) {
        const auto& chroma = buffer.plane(1);
        const uint8_t* pair = chroma.data + static_cast<size_t>(y / 2) * chroma.bytesPerRow + (x / 2) * 2;
        return {lumaRow[x], pair[0], pair[1]};
    }
    const auto& chroma = buffer.plane(1);
    const int chromaRow = format == PixelFormat::yuv422v10 ? y : y / 2;
    uint16_t y16 = 0, cb = 0, cr = 0;
    std::memcpy(&y16, lumaRow + x * 2, 2);
    const uint8_t* pair = chroma.data + static_cast<size_t>(chromaRow) * chroma.bytesPerRow + (x / 2) * 4;
    std::memcpy(&cb, pair, 2);
    std::memcpy(&cr, pair + 2, 2);
    EXPECT_EQ((y16 | cb | cr) & 0x3F, 0) << "10-bit samples sit in the high bits";
    return {static_cast<uint32_t>(y16 >> 6), static_cast<uint32_t>(cb >> 6), static_cast<uint32_t>(cr >> 6)};
}

TEST(FrameRendererTest, VideoRangeColoursFollowBt709) {
    EXPECT_EQ(videoRangeColour(0xFFFFFF, 8), (VideoRangeColour{235, 128, 128}));
    EXPECT_EQ(videoRangeColour(0x000000, 8), (VideoRangeColour{16, 128, 128}));
    EXPECT_EQ(videoRangeColour(0xFFFFFF, 10), (VideoRangeColour{940, 512, 512}));
    EXPECT_EQ(videoRangeColour(0xFF0000, 8), (VideoRangeColour{63, 102, 240}));
    EXPECT_EQ(videoRangeColour(0x0000FF, 10), (VideoRangeColour{127, 960, 471}));
}

class FrameRendererFormatTest : public ::testing::TestWithParam<PixelFormat> {};

// A 64 × 48 buffer showing a 64 × 48-point area: one point is one pixel.
TEST_P(FrameRendererFormatTest, WindowsCoverTheBackgroundInZOrder) {
    PixelBuffer buffer(GetParam(), 64, 48);
    RenderScene scene{.area = {100, 200, 64, 48},
                      .backgroundRGB = 0x203040,
                      .layers = {{{110, 210, 10, 10}, 0xFF0000},      // front
                                 {{104, 204, 30, 30}, 0x00FF00},      // behind it
                                 {{150, 240, 100, 100}, 0x0000FF}}};  // cut off at the area's edge
    FrameRenderer renderer;
    renderer.render(scene, buffer);
    const int bits = GetParam() == PixelFormat::yuv420v8 ? 8 : 10;
    struct Probe {
        int x, y;
        uint32_t rgb;
    };
    for (const auto& probe : {Probe{2, 2, 0x203040}, Probe{12, 12, 0xFF0000}, Probe{6, 6, 0x00FF00},
                              Probe{28, 30, 0x00FF00}, Probe{60, 44, 0x0000FF}, Probe{40, 10, 0x203040}}) {
        SCOPED_TRACE(::testing::Message() << "pixel " << probe.x << "," << probe.y);
        EXPECT_EQ(sampleAt(buffer, probe.x, probe.y), videoRangeColour(probe.rgb, bits));
    }
}

INSTANTIATE_TEST_SUITE_P(VideoFormats, FrameRendererFormatTest,
                         ::testing::Values(PixelFormat::yuv420v8, PixelFormat::yuv420v10, PixelFormat::yuv422v10),
                         [](const auto& info) { return std::string(fourCharCode(info.param)); });

TEST(FrameRendererTest, AspectIsKeptWithBlackBars) {
    PixelBuffer buffer(PixelFormat::yuv420v10, 200, 100);
    FrameRenderer renderer;
    renderer.render({.area = {0, 0, 50, 50}, .backgroundRGB = 0xFFFFFF}, buffer);
    EXPECT_EQ(sampleAt(buffer, 10, 50), videoRangeColour(0x000000, 10));
    EXPECT_EQ(sampleAt(buffer, 52, 50), videoRangeColour(0xFFFFFF, 10));
    EXPECT_EQ(sampleAt(buffer, 147, 50), videoRangeColour(0xFFFFFF, 10));
    EXPECT_EQ(sampleAt(buffer, 152, 50), videoRangeColour(0x000000, 10));
}

TEST(FrameRendererTest, BgraPixelsAreBlueGreenRedAlphaBytes) {
    PixelBuffer buffer(PixelFormat::bgra, 8, 8);
    FrameRenderer renderer;
    renderer.render({.area = {0, 0, 8, 8}, .backgroundRGB = 0x112233, .layers = {{{0, 0, 4, 8}, 0xA0B0C0}}}, buffer);
    const uint8_t* row = buffer.plane(0).data + 3 * buffer.plane(0).bytesPerRow;
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{0xC0, 0xB0, 0xA0, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(row + 20, row + 24), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0xFF}));
}

TEST(FrameRendererTest, DegenerateScenesLeaveABlackFrame) {
    PixelBuffer buffer(PixelFormat::yuv420v8, 16, 16);
    FrameRenderer renderer;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    renderer.render({.area = {0, 0, 0, 10}, .backgroundRGB = 0xFFFFFF}, buffer);
    EXPECT_EQ(sampleAt(buffer, 8, 8), videoRangeColour(0, 8));
    renderer.render({.area = {0, 0, 16, 16}, .backgroundRGB = 0x808080, .layers = {{{nan, 0, 1e300, nan}, 0xFF}}},
                    buffer);
    EXPECT_EQ(sampleAt(buffer, 8, 8), videoRangeColour(0x808080, 8));
}

}  // namespace
}  // namespace frame_renderer_test
}  // namespace orvane
