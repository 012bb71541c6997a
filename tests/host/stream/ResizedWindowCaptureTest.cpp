#include <gtest/gtest.h>

#include <atomic>

#include "host/stream/LiveStreamController.h"
#include "tests/host/stream/support/StreamTargetRig.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// Mail captured alone at 1280 × 800 points, its start's keyframe spent; a
// test resizes it on the desktop as the window catalog would and hands its
// new frame to the stream.
struct ResizedWindowCaptureTest : ::testing::Test {
    ResizedWindowCaptureTest() {
        auto request = StreamTargetRig::config(CaptureMode::singleWindow, 1280, 800);
        request.windowID = mailWindow;
        request.fps = 60;
        request.targetBitrateKbps = 20000;
        request.maxBitrateKbps = 45000;
        rig.run(request, true);
        setFrames(FrameStatus::complete);
        rig.runtime.advance(300ms);
        setFrames(FrameStatus::idle);
        rig.runtime.advance(100ms);
        rig.log.clear();
    }

    void setFrames(FrameStatus status) {
        rig.screenCapture->hooks().setFrameInfo(FrameInfo{.status = static_cast<int64_t>(status)});
    }
    const VideoEncoder& encoder() const { return *rig.controller->engines().videoEncoder; }

    std::optional<std::string> follow(const Rect& frame) {
        rig.desktop.model->moveWindow(mailWindow, frame);
        const auto config = rig.streaming().activeConfig;
        std::optional<std::string> failure{"never ran"};
        std::atomic<bool> done{false};
        rig.port->streamExecutor().enqueue([&](JobContext& job) {
            failure = rig.controller->followResizedCapturedWindow(
                job, config, {frame.x, frame.y, frame.width, frame.height}, mailWindow);
            done = true;
        });
        for (int step = 0; step < 20'000 && !done; ++step) rig.runtime.advance(1ms);
        EXPECT_TRUE(done) << "the job did not end";
        return failure;
    }

    StreamTargetRig rig;
};

TEST_F(ResizedWindowCaptureTest, InputCursorCaptureAndEncoderFollowTheWindowsNewSize) {
    ASSERT_FALSE(encoder().debugState().pendingForceKeyframe);
    const auto generation = encoder().debugState().sessionGeneration;
    const Rect resized{900, 150, 1000, 640};
    EXPECT_EQ(follow(resized), std::nullopt);

    // Told by the resize, then again by the capture's report of its bounds.
    EXPECT_EQ(rig.logged("injector.captureTarget(singleWindow, 1000x640)"), 2u);
    const auto cursor = rig.controller->engines().cursorTracker->debugState();
    EXPECT_EQ(cursor.captureMode, CaptureMode::singleWindow);
    EXPECT_EQ(cursor.activeBounds, resized);
    const auto captured = rig.captured();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->windowID, mailWindow);
    EXPECT_EQ(captured->globalFrame, resized);
    // A new encoder session at the capture's new size, made before its first
    // frame, with the larger of target and maximum and the higher burst.
    const auto state = encoder().debugState();
    EXPECT_GT(state.sessionGeneration, generation);
    EXPECT_EQ(state.configuredWidth, captured->pixelWidth);
    EXPECT_EQ(state.configuredHeight, captured->pixelHeight);
    EXPECT_EQ(state.configuredFPS, 60);
    EXPECT_EQ(state.configuredMaxBitrateKbps, 45000);
    EXPECT_DOUBLE_EQ(state.configuredPeakBurstMultiplier, 1.35);
    EXPECT_TRUE(state.pendingForceKeyframe);
}

TEST_F(ResizedWindowCaptureTest, AWindowThatKeptItsSizeKeepsTheEncoderSessionAndStillGetsAKeyframe) {
    ASSERT_FALSE(encoder().debugState().pendingForceKeyframe);
    const auto before = rig.captured();
    ASSERT_TRUE(before);
    const auto generation = encoder().debugState().sessionGeneration;
    const Rect moved{before->globalFrame.x + 40, before->globalFrame.y + 20, before->globalFrame.width,
                     before->globalFrame.height};
    EXPECT_EQ(follow(moved), std::nullopt);

    EXPECT_EQ(rig.captured()->globalFrame, moved);
    const auto state = encoder().debugState();
    EXPECT_EQ(state.sessionGeneration, generation);
    EXPECT_DOUBLE_EQ(state.configuredPeakBurstMultiplier, 1.35);
    EXPECT_TRUE(state.pendingForceKeyframe);
}

TEST_F(ResizedWindowCaptureTest, AFailedUpdateGivesTheClientsTextAndNoKeyframe) {
    ASSERT_FALSE(encoder().debugState().pendingForceKeyframe);
    rig.screenCapture->hooks().hideWindow(mailWindow, -1);
    EXPECT_EQ(follow({900, 150, 1000, 640}), "目标应用窗口已关闭或不可见，请在应用列表中重新选择。");
    EXPECT_FALSE(encoder().debugState().pendingForceKeyframe);
    rig.screenCapture->hooks().hideWindow(mailWindow, 0);
}

}  // namespace
}  // namespace orvane::testing
