#include "platform/media/SimulatedScreenCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/desktop/DesktopModel.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

DesktopScene captureScene() {
    DesktopScene scene{.hostPid = 1};
    scene.displays = {{.displayID = 1, .bounds = {0, 0, 640, 360}, .mode = {640, 360, 1280, 720, 120}, .isMain = true},
                      {.displayID = 2, .bounds = {640, 0, 640, 360}, .mode = {640, 360, 640, 360, 60}, .mirrorOf = 1},
                      {.displayID = 3, .bounds = {0, 360, 800, 600}, .mode = {800, 600, 800, 600, 60}}};
    scene.apps = {{.pid = 1, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"},
                  {.pid = 7, .bundleID = "com.apple.Notes", .name = "Notes"},
                  {.pid = 8, .bundleID = "com.apple.Music", .name = "Music", .isTerminated = true}};
    scene.windows = {{.number = 70, .ownerPid = 7, .bounds = {100, 100, 200, 150}, .colorRGB = 0xFF0000},
                     {.number = 71, .ownerPid = 7, .bounds = {10, 10, 300, 200}, .isOnScreen = false},
                     {.number = 72, .ownerPid = 7, .layer = -1000, .bounds = {0, 0, 640, 360}}};
    return scene;
}

struct RecordingOutput : CaptureStreamOutput {
    void didOutputSampleBuffer(CaptureStream&, const SampleBuffer& sample, StreamOutputType type) override {
        (type == StreamOutputType::screen ? frames : audio).push_back(sample);
        if (!keepBuffers) frames.empty() ? void() : frames.back().imageBuffer.reset();
    }
    bool wantsFrame() const override {
        ++demandChecks;
        return wants;
    }
    bool keepBuffers = false;
    bool wants = true;
    mutable int demandChecks = 0;
    std::vector<SampleBuffer> frames;
    std::vector<SampleBuffer> audio;
};

struct RecordingDelegate : CaptureStreamDelegate {
    void didStopWithError(CaptureStream&, const CaptureStreamError& error) override { errors.push_back(error); }
    std::vector<CaptureStreamError> errors;
};

class SimulatedScreenCaptureTest : public ::testing::Test {
  protected:
    std::expected<ShareableContent, CaptureStreamError> query(ShareableContentQuery request = {}) {
        std::optional<std::expected<ShareableContent, CaptureStreamError>> result;
        capture.shareableContent(request, queue, [&](auto content) { result = std::move(content); });
        runtime.runUntilIdle();
        EXPECT_TRUE(result.has_value());
        return *result;
    }

    // The stream runs while the test holds it.
    [[nodiscard]] std::shared_ptr<SimulatedCaptureStream> startedStream(ContentFilter filter,
                                                                        StreamConfiguration configuration) {
        auto stream = std::static_pointer_cast<SimulatedCaptureStream>(
            capture.makeStream(std::move(filter), configuration, delegate));
        EXPECT_TRUE(stream->addStreamOutput(output, StreamOutputType::screen, queue).has_value());
        if (configuration.capturesAudio) {
            EXPECT_TRUE(stream->addStreamOutput(output, StreamOutputType::audio, queue).has_value());
        }
        std::optional<std::expected<void, CaptureStreamError>> started;
        stream->startCapture(queue, [&](auto result) { started = result; });
        runtime.runUntilIdle();
        EXPECT_TRUE(started.has_value() && started->has_value());
        return stream;
    }

    static ShareableDisplay display(uint32_t id) { return {.displayID = id}; }

    VirtualRuntime runtime;
    std::shared_ptr<DesktopModel> model = DesktopModel::create(runtime, captureScene());
    SimulatedScreenCapture capture{runtime, model};
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("test");
    std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(SimulatedScreenCaptureTest, ContentListsUnmirroredDisplaysAndWindowsWithLiveOwners) {
    auto content = query({.excludeDesktopWindows = true});
    ASSERT_TRUE(content.has_value());
    ASSERT_EQ(content->displays.size(), 2u);  // display 2 mirrors display 1
    EXPECT_EQ(content->displays[0], (ShareableDisplay{1, 640, 360, {0, 0, 640, 360}}));
    EXPECT_EQ(content->displays[1].displayID, 3u);
    ASSERT_EQ(content->windows.size(), 2u);
    EXPECT_EQ(content->windows[0].owningApplication, (ShareableApplication{7, "com.apple.Notes", "Notes"}));
    EXPECT_FALSE(content->windows[0].title.has_value());
    EXPECT_FALSE(content->windows[1].isOnScreen);
    EXPECT_EQ(content->applications.size(), 2u);  // Music has ended

    EXPECT_EQ(query({.excludeDesktopWindows = false})->windows.size(), 3u);
    EXPECT_EQ(query({.onScreenWindowsOnly = true})->windows.size(), 1u);
    EXPECT_EQ(capture.contentQueryCount(), 3);
}

TEST_F(SimulatedScreenCaptureTest, HooksHideTargetsForSomeQueriesAndAccessFollowsTheSwitch) {
    capture.hooks().hideDisplay(3, 2);
    capture.hooks().hideWindow(70, -1);
    EXPECT_EQ(query()->displays.size(), 1u);
    EXPECT_EQ(query()->displays.size(), 1u);
    EXPECT_EQ(query()->displays.size(), 2u);
    EXPECT_EQ(query()->windows.size(), 1u);

    capture.hooks().failNextContentQuery({CaptureStreamError::systemStoppedStream, "busy"});
    EXPECT_EQ(query().error().code, CaptureStreamError::systemStoppedStream);

    model->setScreenRecordingAllowed(false);
    EXPECT_FALSE(capture.preflightAccess());
    EXPECT_EQ(query().error().code, CaptureStreamError::userDeclined);
}

TEST_F(SimulatedScreenCaptureTest, FramesArriveAtTheDisplayRateInTheConfiguredFormat) {
    StreamConfiguration configuration{
        .width = 320, .height = 180, .pixelFormat = PixelFormat::yuv420v10, .colorSpace = CaptureColorSpace::displayP3};
    auto stream = startedStream(DisplayContentFilter{display(1)}, configuration);
    const uint64_t startNs = runtime.clock().monotonicNs();
    runtime.advance(100ms);
    ASSERT_EQ(output->frames.size(), 12u);  // 120 Hz
    output->keepBuffers = true;
    runtime.advance(9ms);
    const auto& frame = output->frames.back();
    ASSERT_NE(frame.imageBuffer, nullptr);
    EXPECT_EQ(frame.imageBuffer->format(), PixelFormat::yuv420v10);
    EXPECT_EQ(frame.imageBuffer->width(), 320);
    EXPECT_EQ(frame.imageBuffer->attachments().primaries, ColorPrimaries::displayP3);
    EXPECT_EQ(frame.frameInfo, (FrameInfo{.status = int64_t{0}}));
    EXPECT_EQ(frame.presentationTime, MediaTime::fromNanoseconds(static_cast<int64_t>(startNs + 13 * 8'333'333)));

    // A minimum interval longer than the refresh period caps the rate.
    configuration.minimumFrameInterval = MediaTime::make(1, 30);
    stream->updateConfiguration(configuration, queue, [](auto) {});
    runtime.runUntilIdle();
    EXPECT_EQ(stream->frameInterval(), 33'333'333ns);
}

TEST_F(SimulatedScreenCaptureTest, AudioComesInTenMillisecondStereoBlocks) {
    auto stream = startedStream(DisplayContentFilter{display(3)}, {.width = 64, .height = 48, .capturesAudio = true});
    runtime.advance(51ms);
    ASSERT_EQ(output->audio.size(), 5u);
    const auto& block = *output->audio.back().audioBuffers;
    EXPECT_EQ(block.buffers.size(), 2u);
    EXPECT_EQ(block.frameCount(), 480u);
    ASSERT_TRUE(block.format.has_value());
    EXPECT_EQ(block.format->sampleRate, 48'000);
    EXPECT_EQ(block.format->channelsPerFrame, 2u);
    EXPECT_EQ(output->frames.size(), 3u);  // 60 Hz
}

TEST_F(SimulatedScreenCaptureTest, StartsCanFailOrTakeTimeAndStreamsCanStopOnTheirOwn) {
    auto stream = capture.makeStream(DisplayContentFilter{display(1)}, {}, delegate);
    capture.hooks().failNextStart({CaptureStreamError::failedToStart, "no"});
    std::optional<std::expected<void, CaptureStreamError>> started;
    stream->startCapture(queue, [&](auto result) { started = result; });
    runtime.runUntilIdle();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->error().code, CaptureStreamError::failedToStart);

    capture.hooks().setStartDelay(200ms);
    started.reset();
    stream->startCapture(queue, [&](auto result) { started = result; });
    runtime.advance(199ms);
    EXPECT_FALSE(started.has_value());
    runtime.advance(1ms);
    ASSERT_TRUE(started.has_value() && started->has_value());

    capture.stopAllStreams({CaptureStreamError::userDeclined, "declined"});
    runtime.runUntilIdle();
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].code, CaptureStreamError::userDeclined);
    capture.stopAllStreams({CaptureStreamError::userDeclined, "again"});
    runtime.runUntilIdle();
    EXPECT_EQ(delegate->errors.size(), 1u);  // a stopped stream reports once
}

TEST_F(SimulatedScreenCaptureTest, ResizeLagKeepsOldSizedFramesForAWhile) {
    capture.hooks().setResizeLag(500ms);
    output->keepBuffers = true;
    StreamConfiguration configuration{.width = 320, .height = 180, .pixelFormat = PixelFormat::yuv420v8};
    auto stream = startedStream(DisplayContentFilter{display(3)}, configuration);
    configuration.width = 180;
    configuration.height = 320;
    stream->updateConfiguration(configuration, queue, [](auto) {});
    runtime.advance(490ms);
    EXPECT_EQ(output->frames.back().imageBuffer->width(), 320);
    output->frames.clear();
    runtime.advance(20ms);
    ASSERT_FALSE(output->frames.empty());
    EXPECT_EQ(output->frames.back().imageBuffer->width(), 180);
}

TEST_F(SimulatedScreenCaptureTest, RefreshesTheOutputDoesNotWantRenderNothing) {
    auto stream = startedStream(DisplayContentFilter{display(1)}, {.width = 320, .height = 180});
    output->wants = false;
    runtime.advance(100ms);
    EXPECT_EQ(output->demandChecks, 12);  // asked at every 120 Hz refresh
    EXPECT_TRUE(output->frames.empty());

    output->wants = true;
    runtime.advance(25ms);
    EXPECT_EQ(output->frames.size(), 3u);
}

TEST_F(SimulatedScreenCaptureTest, FramesBeyondTheHeldBuffersAreDroppedAndGoneTargetsBlank) {
    output->keepBuffers = true;
    auto stream = startedStream(WindowContentFilter{{.windowID = 70}}, {.width = 64, .height = 48, .queueDepth = 5});
    runtime.advance(1s);
    EXPECT_EQ(output->frames.size(), 5u);  // the consumer holds all five buffers

    output->frames.clear();
    model->closeWindow(70);
    runtime.advance(50ms);
    ASSERT_EQ(output->frames.size(), 6u);  // the window was on the 120 Hz display
    EXPECT_EQ(output->frames[0].frameInfo, (FrameInfo{.status = int64_t{2}}));
    EXPECT_EQ(output->frames[0].imageBuffer, nullptr);

    capture.hooks().setFrameInfo(std::nullopt);
    model->openWindow({.number = 70, .ownerPid = 7, .bounds = {0, 0, 100, 100}});
    runtime.advance(20ms);
    EXPECT_FALSE(output->frames.back().frameInfo.has_value());
}

}  // namespace
}  // namespace orvane
