#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>

#include "platform/media/ScreenCapture.h"
#include "platform/runtime/Runtime.h"

namespace orvane::testing {

// The newest frame a stream delivered.
class LastFrame final : public CaptureStreamOutput {
  public:
    void didOutputSampleBuffer(CaptureStream&, const SampleBuffer& sample, StreamOutputType) override {
        if (!sample.imageBuffer) return;
        std::lock_guard guard(mutex_);
        frame_ = sample.imageBuffer;
        changed_.notify_all();
    }
    std::shared_ptr<PixelBuffer> next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        frame_.reset();
        changed_.wait_for(lock, timeout, [&] { return frame_ != nullptr; });
        return frame_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<PixelBuffer> frame_;
};

// The 0xRRGGBB colour at a point of a BGRA frame.
inline uint32_t pixelAt(const PixelBuffer& buffer, double x, double y) {
    const auto& plane = buffer.plane(0);
    return reinterpret_cast<const uint32_t*>(plane.data +
                                             static_cast<size_t>(y) * plane.bytesPerRow)[static_cast<size_t>(x)] &
           0xFFFFFFu;
}

// Each channel within 2 of the wanted one.
inline bool near(uint32_t got, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 2) {
            return false;
        }
    }
    return true;
}

// The test client's four stripes, left to right.
inline constexpr uint32_t stripeColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// Whether the test client's four stripes show in `frame` in the window at
// x, y of this size (the frame's pixels), each sampled at its middle.
inline ::testing::AssertionResult showsStripes(const PixelBuffer& frame, double x, double y, double width,
                                               double height) {
    for (int stripe = 0; stripe < 4; ++stripe) {
        const double atX = x + width * (stripe + 0.5) / 4;
        const double atY = y + height / 2;
        if (!near(pixelAt(frame, atX, atY), stripeColours[stripe])) {
            return ::testing::AssertionFailure() << "stripe " << stripe << " at " << atX << "," << atY << " is "
                                                 << std::hex << pixelAt(frame, atX, atY);
        }
    }
    return ::testing::AssertionSuccess();
}

// One BGRA frame of a display at this size (the second the stream gives: the
// first may predate a window's last paint); none when no frame came.
inline std::shared_ptr<PixelBuffer> captureFrame(Runtime& runtime, ScreenCapture& capture, uint32_t displayID,
                                                 int64_t width, int64_t height) {
    using namespace std::chrono_literals;
    auto output = std::make_shared<LastFrame>();
    auto stream =
        capture.makeStream(DisplayContentFilter{.display = {.displayID = displayID, .width = width, .height = height}},
                           {.width = width, .height = height, .pixelFormat = PixelFormat::bgra}, {});
    EXPECT_TRUE(stream->addStreamOutput(output, StreamOutputType::screen, runtime.makeQueue("test.output")));
    std::promise<std::expected<void, CaptureStreamError>> started;
    stream->startCapture(runtime.makeQueue("test.start"), [&](auto result) { started.set_value(result); });
    auto future = started.get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    auto frame = output->next(5s);
    if (auto later = output->next(2s)) frame = later;
    std::promise<void> stopped;
    stream->stopCapture(runtime.makeQueue("test.stop"), [&](auto) { stopped.set_value(); });
    stopped.get_future().wait_for(5s);
    return frame;
}

}  // namespace orvane::testing
