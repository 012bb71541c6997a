#include <gtest/gtest.h>

#include <cstdlib>

#include "host/capture/ScreenCaptureEngine.h"
#include "host/capture/VideoEncoder.h"
#include "support/CaptureTestBed.h"
#include "support/FfmpegPixelReader.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::CaptureTestBed;
using test::Latch;
using test::sceneDisplay;

constexpr uint32_t windowColour = 0x3A7BD5;

// Display 2: a virtual display of 1920 × 1080 points backed by 3840 × 2160
// pixels, window 71 on it. Display 3: a 2x display with a 3000 × 1000-point window.
DesktopScene framesScene() {
    DesktopScene scene{.hostPid = 1};
    scene.displays = {sceneDisplay(1, {0, 0, 1920, 1080}, 1920, 1080, 60, true),
                      sceneDisplay(2, {1920, 0, 1920, 1080}, 3840, 2160, 60),
                      sceneDisplay(3, {0, 1080, 3200, 2000}, 6400, 4000, 60)};
    scene.apps = {{.pid = 1, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"},
                  {.pid = 9, .bundleID = "com.apple.Safari", .name = "Safari"}};
    scene.windows = {{.number = 71, .ownerPid = 9, .bounds = {2320, 300, 600, 400}, .colorRGB = windowColour},
                     {.number = 72, .ownerPid = 9, .bounds = {100, 1200, 3000, 1000}, .colorRGB = 0x07C160}};
    return scene;
}

class ScreenCaptureFramesTest : public ::testing::Test {
  protected:
    // Starts a capture and returns its first frame.
    std::shared_ptr<PixelBuffer> firstFrame(const StreamConfig& config, CaptureTargetBounds* bounds) {
        std::shared_ptr<PixelBuffer> frame;
        engine->setOnVideoFrame([&](const SampleBuffer&, const std::shared_ptr<PixelBuffer>& pixels, uint32_t) {
            if (!frame) frame = pixels;
        });
        Latch<ScreenCaptureEngine::Result> started;
        engine->start({.config = config}, started.sink());
        bed.runtime.advance(20ms);
        engine->setOnVideoFrame(nullptr);
        EXPECT_TRUE(started.value && started.value->has_value());
        if (started.value && started.value->has_value()) *bounds = **started.value;
        return frame;
    }

    CaptureTestBed bed{framesScene()};
    std::shared_ptr<ScreenCaptureEngine> engine =
        ScreenCaptureEngine::create({bed.runtime, bed.capture, bed.desktop.windowServer});
};

TEST_F(ScreenCaptureFramesTest, VirtualDisplayAtThreeQuartersGivesP010FramesWithTheWindowsColour) {
    CaptureTargetBounds bounds;
    auto frame = firstFrame({.mode = CaptureMode::virtualDisplay,
                             .width = 1920,
                             .height = 1080,
                             .codec = VideoCodecType::hevcMain10,
                             .audioCodec = AudioCodecType::none,
                             .displayID = 2,
                             .resolutionScale = 0.75},
                            &bounds);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(bounds.pixelWidth, 2880);
    EXPECT_EQ(bounds.pixelHeight, 1620);
    EXPECT_EQ(frame->format(), PixelFormat::yuv420v10);
    EXPECT_EQ(frame->width(), 2880);
    EXPECT_EQ(frame->height(), 1620);
    EXPECT_EQ(frame->attachments().primaries, ColorPrimaries::displayP3);

    // The window's centre, (400 + 300, 300 + 200) points into the display, at 1.5 pixels a point.
    auto rgb = test::ffmpegP010Pixel(*frame, 1050, 750);
    if (!rgb) GTEST_SKIP() << rgb.error();
    const int expected[3] = {(windowColour >> 16) & 0xFF, (windowColour >> 8) & 0xFF, windowColour & 0xFF};
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_LE(std::abs(static_cast<int>((*rgb)[channel]) - expected[channel]), 1);
    }
}

// A saturated encoder costs the capture one frame per encoded frame, not one
// per refresh: the engine asks the encoder's admission before each frame,
// and the observer sees exactly the frames the encoder is fed.
TEST_F(ScreenCaptureFramesTest, FramesTheEncoderWouldDropAreNotRendered) {
    auto compression = std::make_shared<VideoCompression>(bed.runtime);
    auto encoder = VideoEncoder::create({bed.runtime, std::make_shared<CompressionSessionFactory>(compression)});
    int encoded = 0, captured = 0;
    encoder->setOnEncodedFrame([&](const EncodedVideoFrame&) { ++encoded; });
    engine->feedEncoder(encoder, [&](const PixelBuffer&) { ++captured; });
    compression->hooks().setOutputsHeld(true);
    Latch<ScreenCaptureEngine::Result> started;
    engine->start({.config = {.mode = CaptureMode::physicalDisplay,
                              .width = 320,
                              .height = 180,
                              .codec = VideoCodecType::h264High,
                              .audioCodec = AudioCodecType::none,
                              .displayID = 1}},
                  started.sink());
    bed.runtime.advance(1s);
    ASSERT_TRUE(started.value && started.value->has_value());
    EXPECT_EQ(encoded, 0);
    EXPECT_EQ(captured, 3);  // the three inside the encoder: 57 refreshes spared

    compression->hooks().setOutputsHeld(false);
    bed.runtime.advance(200ms);
    EXPECT_GE(encoded, 13);  // the held three, then the 60 Hz display flows again
    EXPECT_EQ(captured, encoded);

    engine->setOnVideoFrame(nullptr);
    engine->setFrameDemand(nullptr);
    engine->stop(nullptr);
    bed.runtime.runUntilIdle();
    encoder->invalidate();
}

TEST_F(ScreenCaptureFramesTest, AWideWindowOnA2xDisplayIsCappedAt2560Pixels) {
    CaptureTargetBounds bounds;
    auto frame = firstFrame({.mode = CaptureMode::singleWindow,
                             .width = 1920,
                             .height = 1080,
                             .codec = VideoCodecType::h264High,
                             .audioCodec = AudioCodecType::none,
                             .windowID = 72},
                            &bounds);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(bounds.globalFrame, (Rect{100, 1200, 3000, 1000}));
    EXPECT_EQ(frame->format(), PixelFormat::yuv420v8);
    EXPECT_EQ(frame->width(), 2560);
    EXPECT_EQ(frame->height(), 852);
    EXPECT_EQ(frame->attachments().primaries, ColorPrimaries::bt709);
}

}  // namespace
}  // namespace orvane
