#include "host/capture/ScreenCaptureEngine.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/CaptureTestBed.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::CaptureTestBed;
using test::Latch;
using test::sceneDisplay;

// 1: main, physical. 2: a 2x virtual display with window 71 on it. 3: a 2x
// display with a 3000 × 1000-point window. 4 and 6: small 120 Hz and 60 Hz
// displays. Windows 73 and 74 for window captures.
DesktopScene engineScene() {
    DesktopScene scene{.hostPid = 1};
    scene.displays = {
        sceneDisplay(1, {0, 0, 1920, 1080}, 1920, 1080, 60, true),
        sceneDisplay(2, {1920, 0, 1920, 1080}, 3840, 2160, 60), sceneDisplay(3, {0, 1080, 3200, 2000}, 6400, 4000, 60),
        sceneDisplay(4, {-640, 0, 640, 360}, 640, 360, 120), sceneDisplay(6, {-640, 360, 640, 360}, 640, 360, 60)};
    scene.apps = {{.pid = 1, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"},
                  {.pid = 9, .bundleID = "com.apple.Safari", .name = "Safari"}};
    scene.windows = {{.number = 71, .ownerPid = 9, .bounds = {2320, 300, 600, 400}, .title = "A", .colorRGB = 0x3A7BD5},
                     {.number = 72, .ownerPid = 9, .bounds = {100, 1200, 3000, 1000}, .title = "Wide"},
                     {.number = 73, .ownerPid = 9, .bounds = {-600, 20, 320, 240}, .title = "B"},
                     {.number = 74, .ownerPid = 9, .bounds = {-600, 400, 320, 240}, .title = "Seat"}};
    return scene;
}

StreamConfig displayConfig(uint32_t displayID, int64_t width = 1920, int64_t height = 1080) {
    return {.mode = CaptureMode::virtualDisplay,
            .width = width,
            .height = height,
            .fps = 60,
            .codec = VideoCodecType::h264High,
            .audioCodec = AudioCodecType::none,
            .displayID = displayID};
}

StreamConfig windowConfig(CaptureMode mode, uint32_t windowID) {
    auto config = displayConfig(0);
    config.mode = mode;
    config.displayID.reset();
    config.windowID = windowID;
    return config;
}

struct Frame {
    int width = 0;
    int height = 0;
    uint32_t timestampUs = 0;
    uint64_t atNs = 0;
    std::shared_ptr<PixelBuffer> pixels;
};

class ScreenCaptureEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bed.capture->setRetainsStreams(true);
        engine->setOnVideoFrame([this](const SampleBuffer&, const std::shared_ptr<PixelBuffer>& pixels, uint32_t us) {
            frames.push_back({pixels->width(), pixels->height(), us, now(), keepPixels ? pixels : nullptr});
        });
        engine->setOnBoundsChanged([this](const CaptureTargetBounds& bounds) { boundsChanges.push_back(bounds); });
        engine->setOnStreamError([this](const CaptureStreamError& error) { streamErrors.push_back(error); });
    }

    uint64_t now() const { return bed.runtime.clock().monotonicNs(); }

    std::shared_ptr<Latch<ScreenCaptureEngine::Result>> begin(const StreamConfig& config, bool update = false) {
        auto latch = std::make_shared<Latch<ScreenCaptureEngine::Result>>();
        if (update) {
            engine->updateConfiguration({.config = config}, latch->sink());
        } else {
            engine->start({.config = config}, latch->sink());
        }
        return latch;
    }

    ScreenCaptureEngine::Result run(const StreamConfig& config, bool update = false) {
        auto latch = begin(config, update);
        bed.runtime.runUntilIdle();
        EXPECT_TRUE(latch->value.has_value());
        return latch->value.value_or(std::unexpected(CaptureCancelled{}));
    }

    std::shared_ptr<SimulatedCaptureStream> stream(size_t index) { return bed.capture->streams().at(index); }

    CaptureTestBed bed{engineScene()};
    std::shared_ptr<ScreenCaptureEngine> engine =
        ScreenCaptureEngine::create({bed.runtime, bed.capture, bed.desktop.windowServer});
    bool keepPixels = false;
    std::vector<Frame> frames;
    std::vector<CaptureTargetBounds> boundsChanges;
    std::vector<CaptureStreamError> streamErrors;
};

TEST_F(ScreenCaptureEngineTest, TimestampsAreLow32BitsOfExactMicroseconds) {
    EXPECT_EQ(ScreenCaptureEngine::timestampMicros(MediaTime::make(4295, 1), 0), 32'704u);
    EXPECT_EQ(ScreenCaptureEngine::timestampMicros(MediaTime::make(-5, 1), 99), 0u);
    EXPECT_EQ(ScreenCaptureEngine::timestampMicros(MediaTime::invalid(), 12.5), 12'500'000u);
    EXPECT_EQ(ScreenCaptureEngine::timestampMicros(MediaTime::make(1, 3), 0), 333'333u);
}

TEST_F(ScreenCaptureEngineTest, VideoFramesCarryTheRuntimeClockAsTimestamp) {
    ASSERT_TRUE(run(displayConfig(6)).has_value());
    bed.runtime.advance(20ms);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].timestampUs, static_cast<uint32_t>(frames[0].atNs / 1000));
}

TEST_F(ScreenCaptureEngineTest, StartStopsTheRunningStreamFirstAndReportsBounds) {
    ASSERT_TRUE(run(displayConfig(6)).has_value());
    auto started = run(displayConfig(4));
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->displayID, 4u);
    EXPECT_EQ(boundsChanges.size(), 2u);
    EXPECT_EQ(engine->activeTargetBounds(), *started);
    EXPECT_FALSE(stream(0)->isCapturing());
    EXPECT_FALSE(stream(0)->hasOutput(StreamOutputType::screen));
    EXPECT_TRUE(stream(1)->isCapturing());

    Latch<bool> stopped;
    engine->stop([&] { stopped.value = true; });
    bed.runtime.runUntilIdle();
    EXPECT_TRUE(stopped.value.has_value());
    EXPECT_FALSE(stream(1)->isCapturing());
    EXPECT_FALSE(engine->activeTargetBounds().has_value());
}

TEST_F(ScreenCaptureEngineTest, RateSettlesAtTheDisplayRefreshCappedByTheConfig) {
    struct Case {
        uint32_t display;
        int64_t fps;
        double expected;
    };
    for (const auto& c : {Case{4, 120, 120}, Case{6, 60, 60}, Case{4, 60, 62}}) {
        SCOPED_TRACE(::testing::Message() << "display " << c.display << " at " << c.fps);
        auto config = displayConfig(c.display);
        config.fps = c.fps;
        ASSERT_TRUE(run(config).has_value());
        bed.runtime.advance(2500ms);
        EXPECT_NEAR(engine->captureFPS(), c.expected, 1.0);
    }
}

TEST_F(ScreenCaptureEngineTest, FramesThatAreNotCompleteAreDroppedUncounted) {
    ASSERT_TRUE(run(displayConfig(6)).has_value());
    bed.capture->hooks().setFrameInfo(FrameInfo{.status = static_cast<int64_t>(FrameStatus::idle)});
    bed.runtime.advance(200ms);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(engine->debugState().framesInRateWindow, 0);

    bed.capture->hooks().setFrameInfo(std::nullopt);  // no attachments: passes
    bed.runtime.advance(20ms);
    const size_t delivered = frames.size();
    EXPECT_GE(delivered, 1u);
    bed.capture->hooks().setFrameInfo(FrameInfo{.status = std::string("complete")});  // not a number: passes
    bed.runtime.advance(20ms);
    EXPECT_GT(frames.size(), delivered);
}

TEST_F(ScreenCaptureEngineTest, StartFailuresLeaveTheEngineIdle) {
    auto missing = displayConfig(42);
    missing.mode = CaptureMode::physicalDisplay;
    auto latch = begin(missing);
    bed.runtime.advance(75ms);
    ASSERT_TRUE(latch->value.has_value());
    EXPECT_EQ(message(latch->value->error()), "Display 42 was not found in ScreenCaptureKit shareable content.");

    engine->start({.config = displayConfig(6),
                   .onBeforeStart =
                       [](const CaptureTargetBounds&) {
                           return std::expected<void, CaptureHookError>(std::unexpected(CaptureHookError{"encoder"}));
                       }},
                  latch->sink());
    bed.runtime.runUntilIdle();
    EXPECT_EQ(latch->value->error(), CaptureEngineError(CaptureHookError{"encoder"}));
    EXPECT_EQ(bed.capture->streamsMade(), 0);

    bed.capture->hooks().failNextStart({CaptureStreamError::failedToStart, "no"});
    auto failed = run(displayConfig(6));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(std::get<CaptureStreamError>(failed.error()).code, CaptureStreamError::failedToStart);
    EXPECT_FALSE(stream(0)->hasOutput(StreamOutputType::screen));
    EXPECT_FALSE(engine->debugState().hasStartingStream);
    EXPECT_FALSE(engine->debugState().isRunning);
    EXPECT_TRUE(boundsChanges.empty());
}

TEST_F(ScreenCaptureEngineTest, AStreamStoppingOnItsOwnReportsAndIdles) {
    ASSERT_TRUE(run(displayConfig(6)).has_value());
    bed.capture->stopAllStreams({CaptureStreamError::userDeclined, "The user stopped sharing."});
    bed.runtime.runUntilIdle();
    ASSERT_EQ(streamErrors.size(), 1u);
    EXPECT_EQ(streamErrors[0].code, -3801);
    EXPECT_FALSE(engine->activeTargetBounds().has_value());
    EXPECT_FALSE(engine->debugState().hasStream);

    // A stream the engine has replaced says nothing.
    ASSERT_TRUE(run(displayConfig(6)).has_value());
    auto replaced = stream(1);
    ASSERT_TRUE(run(displayConfig(4)).has_value());
    engine->didStopWithError(*replaced, {CaptureStreamError::systemStoppedStream, "late"});
    EXPECT_EQ(streamErrors.size(), 1u);
    EXPECT_TRUE(engine->debugState().isRunning);
}

// ---- overtaking ------------------------------------------------------------------------------

TEST_F(ScreenCaptureEngineTest, AStartOvertakenDuringStartCaptureIsCancelledAndStopsItsStream) {
    bed.capture->hooks().setStartDelay(200ms);
    auto first = begin(displayConfig(6));
    bed.runtime.runUntilIdle();  // waiting for startCapture
    ASSERT_TRUE(engine->debugState().hasStartingStream);
    auto second = begin(displayConfig(4));
    bed.runtime.advance(400ms);
    ASSERT_TRUE(first->value.has_value() && second->value.has_value());
    EXPECT_TRUE(isCancellation(first->value->error()));
    EXPECT_EQ((*second->value)->displayID, 4u);
    EXPECT_FALSE(stream(0)->isCapturing());
    EXPECT_FALSE(stream(0)->hasOutput(StreamOutputType::screen));
    EXPECT_TRUE(stream(1)->isCapturing());
    EXPECT_EQ(boundsChanges.size(), 1u);
}

TEST_F(ScreenCaptureEngineTest, StopDuringAStartCancelsIt) {
    bed.capture->hooks().setStartDelay(200ms);
    auto starting = begin(displayConfig(6));
    bed.runtime.runUntilIdle();
    Latch<bool> stopped;
    engine->stop([&] { stopped.value = true; });
    bed.runtime.advance(200ms);
    ASSERT_TRUE(starting->value.has_value());
    EXPECT_TRUE(isCancellation(starting->value->error()));
    EXPECT_TRUE(stopped.value.has_value());
    EXPECT_FALSE(stream(0)->isCapturing());
    EXPECT_FALSE(engine->debugState().hasStream);
    bed.runtime.advance(100ms);
    EXPECT_TRUE(frames.empty());
}

TEST_F(ScreenCaptureEngineTest, AStreamStoppedWhileStartingDoesNotCommit) {
    bed.capture->hooks().setStartDelay(200ms);
    auto starting = begin(displayConfig(6));
    bed.runtime.runUntilIdle();
    bed.capture->stopAllStreams({CaptureStreamError::systemStoppedStream, "gone"});
    bed.runtime.advance(200ms);
    ASSERT_TRUE(starting->value.has_value());
    EXPECT_FALSE(starting->value->has_value());
    EXPECT_EQ(streamErrors.size(), 1u);
    EXPECT_FALSE(engine->debugState().isRunning);
}

// ---- in place or restart ---------------------------------------------------------------------

TEST_F(ScreenCaptureEngineTest, RateOrCodecChangesUpdateInPlaceWithoutAContentQuery) {
    auto config = displayConfig(4);
    config.fps = 120;
    config.codec = VideoCodecType::hevcMain10;
    ASSERT_TRUE(run(config).has_value());
    EXPECT_EQ(stream(0)->configuration().pixelFormat, PixelFormat::yuv420v10);
    const int queries = bed.capture->contentQueryCount();

    config.fps = 60;
    config.codec = VideoCodecType::h264High;
    auto updated = run(config, true);
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(bed.capture->streamsMade(), 1);
    EXPECT_EQ(bed.capture->contentQueryCount(), queries);
    EXPECT_EQ(stream(0)->filterUpdateCount(), 0);
    EXPECT_EQ(stream(0)->configurationUpdateCount(), 1);
    const auto settings = stream(0)->configuration();
    EXPECT_EQ(settings.pixelFormat, PixelFormat::yuv420v8);
    EXPECT_EQ(settings.colorSpace, CaptureColorSpace::sRGB);
    EXPECT_EQ(settings.minimumFrameInterval, MediaTime::make(1, 62));
    EXPECT_EQ(engine->debugState().currentConfig, config);
    EXPECT_EQ(boundsChanges.size(), 2u);

    // Physical to virtual on the same display stays in place too.
    config.mode = CaptureMode::physicalDisplay;
    ASSERT_TRUE(run(config, true).has_value());
    EXPECT_EQ(bed.capture->streamsMade(), 1);
}

TEST_F(ScreenCaptureEngineTest, TurningAudioOnRestartsTheStream) {
    auto config = displayConfig(6);
    ASSERT_TRUE(run(config).has_value());
    config.audioCodec = AudioCodecType::aacELD;
    ASSERT_TRUE(run(config, true).has_value());
    EXPECT_EQ(bed.capture->streamsMade(), 2);
    EXPECT_FALSE(stream(0)->isCapturing());
    EXPECT_TRUE(stream(1)->hasOutput(StreamOutputType::audio));
    EXPECT_TRUE(engine->debugState().audioOutputAttached);

    std::vector<size_t> audioFrames;
    engine->setOnAudioSample(
        [&](const SampleBuffer& sample) { audioFrames.push_back(sample.audioBuffers->frameCount()); });
    bed.runtime.advance(30ms);
    EXPECT_EQ(audioFrames, (std::vector<size_t>{480, 480, 480}));
}

TEST_F(ScreenCaptureEngineTest, WindowToWindowUpdatesTheFilterAndWindowToSeatRestarts) {
    ASSERT_TRUE(run(windowConfig(CaptureMode::singleWindow, 73)).has_value());
    auto moved = run(windowConfig(CaptureMode::singleWindow, 74), true);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->windowID, 74u);
    EXPECT_EQ(bed.capture->streamsMade(), 1);
    EXPECT_EQ(stream(0)->filterUpdateCount(), 1);
    EXPECT_EQ(std::get<WindowContentFilter>(stream(0)->filter()).window.windowID, 74u);

    ASSERT_TRUE(run(windowConfig(CaptureMode::isolatedSeat, 74), true).has_value());
    EXPECT_EQ(bed.capture->streamsMade(), 2);
}

TEST_F(ScreenCaptureEngineTest, AnUpdateWithoutAStreamStarts) {
    auto started = run(displayConfig(6), true);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(bed.capture->streamsMade(), 1);
    EXPECT_TRUE(engine->debugState().isRunning);
}

// ---- orientation gate ------------------------------------------------------------------------

class OrientationGateTest : public ScreenCaptureEngineTest {
  protected:
    // Runs display 6 as 640 × 360, then turns display and stream to portrait
    // with frames of the old size still coming for `lag`; returns when the
    // update completed.
    uint64_t rotate(std::chrono::milliseconds lag) {
        bed.capture->hooks().setResizeLag(lag);
        EXPECT_TRUE(run(displayConfig(6, 640, 360)).has_value());
        bed.runtime.advance(100ms);
        frames.clear();
        bed.model().setDisplayMode(6, {360, 640, 360, 640, 60});
        auto rotated = run(displayConfig(6, 360, 640), true);
        EXPECT_TRUE(rotated.has_value());
        EXPECT_EQ(rotated->pixelWidth, 360);
        EXPECT_TRUE(engine->debugState().orientationGateArmed);
        EXPECT_EQ(bed.capture->streamsMade(), 1);
        return now();
    }
};

TEST_F(OrientationGateTest, OldOrientationFramesAreHeldUntilANewOneArrives) {
    const uint64_t rotatedAt = rotate(500ms);
    const int64_t countedBefore = engine->debugState().framesInRateWindow;
    bed.runtime.advance(490ms);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(engine->debugState().framesInRateWindow, countedBefore);  // dropped uncounted
    bed.runtime.advance(40ms);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].width, 360);
    EXPECT_GE(frames[0].atNs - rotatedAt, 500'000'000u);
    EXPECT_FALSE(engine->debugState().orientationGateArmed);
}

TEST_F(OrientationGateTest, AfterOnePointTwoSecondsAnOldFramePassesAndClearsTheGate) {
    const uint64_t rotatedAt = rotate(2000ms);
    bed.runtime.advance(1190ms);
    EXPECT_TRUE(frames.empty());
    bed.runtime.advance(20ms);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 640);
    EXPECT_GT(frames[0].atNs - rotatedAt, 1'200'000'000u);
    EXPECT_FALSE(engine->debugState().orientationGateArmed);
    bed.runtime.advance(100ms);
    EXPECT_EQ(frames.size(), 7u);  // the gate stays open
}

}  // namespace
}  // namespace orvane
