#include "host/capture/CaptureGeometry.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace capture_geometry_test {
namespace {

StreamConfig config(CaptureMode mode, int64_t width, int64_t height, double resolutionScale = 1.0) {
    return {.mode = mode, .width = width, .height = height, .resolutionScale = resolutionScale};
}

TEST(CaptureGeometryTest, EvenRoundsHalvesAwayFromZeroThenClearsTheLowBit) {
    struct Case {
        double x;
        int64_t even;
    };
    for (const auto& c : {Case{853.33, 852}, Case{853.5, 854}, Case{852.5, 852}, Case{1619.5, 1620}, Case{7, 6},
                          Case{0.4, 0}, Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(CaptureGeometry::even(c.x), c.even);
    }
}

TEST(CaptureGeometryTest, DisplayGeometryCases) {
    struct Case {
        std::string name;
        StreamConfig config;
        PixelSize pixels;
        std::optional<Rect> sourceRect;
        Rect display;
        DisplayCaptureGeometry expected;
    };
    const Rect uhd{0, 0, 1920, 1080};
    const Case cases[] = {
        {"virtual at 0.75",
         config(CaptureMode::virtualDisplay, 1920, 1080, 0.75),
         {3840, 2160},
         {},
         uhd,
         {uhd, {2880, 1620}}},
        {"scale 0.2 counts as 0.5",
         config(CaptureMode::virtualDisplay, 1920, 1080, 0.2),
         {3840, 2160},
         {},
         uhd,
         {uhd, {1920, 1080}}},
        {"scale 1.5 counts as 1",
         config(CaptureMode::virtualMirror, 1920, 1080, 1.5),
         {3840, 2160},
         {},
         uhd,
         {uhd, {3840, 2160}}},
        {"physical 5K capped at 4K",
         config(CaptureMode::physicalDisplay, 1920, 1080),
         {5120, 2880},
         {},
         {0, 0, 2560, 1440},
         {{0, 0, 2560, 1440}, {3840, 2160}}},
        {"physical 5K kept for a larger client",
         config(CaptureMode::physicalDisplay, 6016, 3384),
         {5120, 2880},
         {},
         {0, 0, 2560, 1440},
         {{0, 0, 2560, 1440}, {5120, 2880}}},
        {"physical small display floored",
         config(CaptureMode::trackpadOnly, 1920, 1080),
         {600, 400},
         {},
         {0, 0, 600, 400},
         {{0, 0, 600, 400}, {640, 480}}},
        {"physical ignores a source rect",
         config(CaptureMode::physicalDisplay, 1920, 1080),
         {1920, 1080},
         Rect{0, 0, 400, 300},
         uhd,
         {uhd, {1920, 1080}}},
        {"source rect under 160 × 120 ignored",
         config(CaptureMode::virtualDisplay, 1920, 1080),
         {1920, 1080},
         Rect{10, 10, 100, 100},
         uhd,
         {uhd, {1920, 1080}}},
        {"source rect past the right edge keeps 160",
         config(CaptureMode::appStage, 1920, 1080),
         {1000, 800},
         Rect{900, 0, 400, 300},
         {0, 0, 1000, 800},
         {{900, 0, 160, 300}, {320, 300}}},
        {"source rect on a 2x display",
         config(CaptureMode::virtualDisplay, 1920, 1080),
         {3840, 2160},
         Rect{100, 50, 800, 600},
         {1920, 0, 1920, 1080},
         {{2020, 50, 800, 600}, {1600, 1200}}},
        {"no pixel size: the config's",
         config(CaptureMode::virtualDisplay, 1280, 720),
         {0, 0},
         {},
         uhd,
         {uhd, {1280, 720}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto geometry = CaptureGeometry::displayCaptureGeometry({.config = c.config,
                                                                       .pixels = c.pixels,
                                                                       .sourceRect = c.sourceRect,
                                                                       .honoursSourceRect = true,
                                                                       .displayFrame = c.display});
        EXPECT_EQ(geometry, c.expected);
    }
}

TEST(CaptureGeometryTest, WindowSizes) {
    EXPECT_EQ(CaptureGeometry::isolatedSeatSize(config(CaptureMode::isolatedSeat, 5000, 300)), (PixelSize{3840, 480}));
    EXPECT_EQ(CaptureGeometry::isolatedSeatSize(config(CaptureMode::isolatedSeat, 1921, 1081, 0.5)),
              (PixelSize{960, 540}));
    // 6000 × 2000 pixels, capped to 2560 on the long side: 2000 × 2560 / 6000 = 853.3 → 852.
    EXPECT_EQ(CaptureGeometry::singleWindowSize(config(CaptureMode::singleWindow, 1920, 1080), {0, 0, 3000, 1000}, 2),
              (PixelSize{2560, 852}));
    EXPECT_EQ(CaptureGeometry::singleWindowSize(config(CaptureMode::singleWindow, 1920, 1080), {0, 0, 100, 50}, 2),
              (PixelSize{320, 240}));
    EXPECT_EQ(CaptureGeometry::singleWindowSize(config(CaptureMode::singleWindow, 3000, 2000), {0, 0, 1400, 900}, 2),
              (PixelSize{2800, 1800}));
}

TEST(CaptureGeometryTest, MinimumFrameIntervalByRate) {
    struct Case {
        int64_t fps;
        int32_t timescale;
    };
    for (const auto& c :
         {Case{120, 125}, Case{60, 62}, Case{59, 59}, Case{119, 119}, Case{24, 30}, Case{30, 30}, Case{31, 31}}) {
        SCOPED_TRACE(c.fps);
        auto settings = config(CaptureMode::virtualDisplay, 1920, 1080);
        settings.fps = c.fps;
        EXPECT_EQ(CaptureGeometry::minimumFrameInterval(settings), MediaTime::make(1, c.timescale));
    }
    auto seat = config(CaptureMode::isolatedSeat, 1920, 1080);
    seat.fps = 120;
    EXPECT_EQ(CaptureGeometry::minimumFrameInterval(seat), MediaTime::make(1, 62));
}

TEST(CaptureGeometryTest, StreamSettingsFollowCodecModeAndAudio) {
    const CaptureTargetBounds bounds{.pixelWidth = 2880, .pixelHeight = 1620};
    auto display = config(CaptureMode::virtualDisplay, 1920, 1080);
    display.codec = VideoCodecType::hevcMain10;
    display.audioCodec = AudioCodecType::aacELD;
    auto settings = CaptureGeometry::makeStreamConfiguration(display, bounds, true, Rect{0, 0, 64, 64});
    EXPECT_EQ(settings.width, 2880);
    EXPECT_EQ(settings.height, 1620);
    EXPECT_TRUE(settings.scalesToFit && settings.preservesAspectRatio && settings.shouldBeOpaque);
    EXPECT_EQ(settings.captureResolution, CaptureResolution::best);
    EXPECT_EQ(settings.queueDepth, 5);
    EXPECT_EQ(settings.sourceRect, (Rect{0, 0, 64, 64}));
    EXPECT_FALSE(settings.showsCursor);
    EXPECT_FALSE(settings.ignoreShadowsSingleWindow);
    EXPECT_EQ(settings.pixelFormat, PixelFormat::yuv420v10);
    EXPECT_EQ(settings.colorSpace, CaptureColorSpace::displayP3);
    EXPECT_EQ(settings.colorMatrix, YCbCrMatrix::bt709);
    EXPECT_TRUE(settings.capturesAudio);
    EXPECT_EQ(settings.sampleRate, 48'000);
    EXPECT_EQ(settings.channelCount, 2);
    EXPECT_TRUE(settings.excludesCurrentProcessAudio);

    auto seat = config(CaptureMode::isolatedSeat, 1920, 1080);
    seat.codec = VideoCodecType::hevcMain42210;
    seat.audioCodec = AudioCodecType::lpcm16;
    settings = CaptureGeometry::makeStreamConfiguration(seat, bounds, false, Rect{0, 0, 63, 200});
    EXPECT_FALSE(settings.sourceRect.has_value());
    EXPECT_FALSE(settings.showsCursor);  // never for the seat
    EXPECT_TRUE(settings.ignoreShadowsSingleWindow);
    EXPECT_EQ(settings.pixelFormat, PixelFormat::yuv422v10);
    EXPECT_FALSE(settings.excludesCurrentProcessAudio);

    auto window = config(CaptureMode::singleWindow, 1920, 1080);
    window.codec = VideoCodecType::h264High;
    window.audioCodec = AudioCodecType::none;
    settings = CaptureGeometry::makeStreamConfiguration(window, bounds, false, std::nullopt);
    EXPECT_TRUE(settings.showsCursor);
    EXPECT_EQ(settings.pixelFormat, PixelFormat::yuv420v8);
    EXPECT_EQ(settings.colorSpace, CaptureColorSpace::sRGB);
    EXPECT_FALSE(settings.capturesAudio);
}

}  // namespace
}  // namespace capture_geometry_test
}  // namespace orvane
