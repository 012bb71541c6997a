// The RFB source against Xvnc serving a private X screen on a Unix socket:
// the test client's four stripes arrive in the configured format and size,
// a screen that stays still gives idle samples, a new picture a frame, and
// pointer and keys sent on the same connection reach the X client.

#include "platform/vnc/VncCaptureStream.h"

#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/x11/support/CaptureSampleQueue.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::SampleQueue;
using testing::XvfbSession;

constexpr uint32_t stripeColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

class RecordingDelegate final : public CaptureStreamDelegate {
  public:
    void didStopWithError(CaptureStream&, const CaptureStreamError& error) override { stopped.set_value(error); }
    std::promise<CaptureStreamError> stopped;
};

class VncCaptureStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto session = XvfbSession::start({.server = XvfbSession::Server::xvnc, .windowManager = false});
        if (!session) GTEST_SKIP() << session.error();
        x_ = std::move(*session);
        client_ = x_->spawn({testing::x11TestClientProgram(), "0", "0", "1920", "1080"});
        const auto line = XvfbSession::readLine(*client_, 10s);
        ASSERT_TRUE(line && line->starts_with("window ")) << line.value_or("no line");
    }

    std::shared_ptr<VncCaptureStream> start(StreamConfiguration configuration) {
        auto stream = VncCaptureStream::create({.runtime = runtime_, .connection = {.socketPath = x_->rfbSocketPath()}},
                                               configuration, delegate_);
        EXPECT_TRUE(stream->addStreamOutput(output_, StreamOutputType::screen, runtime_.makeQueue("test.output")));
        std::promise<std::expected<void, CaptureStreamError>> started;
        stream->startCapture(runtime_.makeQueue("test.start"), [&](auto result) { started.set_value(result); });
        auto future = started.get_future();
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        const auto result = future.get();
        EXPECT_TRUE(result) << result.error().description;
        return stream;
    }

    // The first frame within 10 s whose every stripe passes `check`, as
    // text: empty when one did, else the last mismatch.
    std::string stripesMismatch(
        const std::function<std::optional<std::string>(const PixelBuffer&, int stripe)>& check) {
        std::string mismatch = "no frame";
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto frame = output_->nextFrame(2s);
            if (!frame) return mismatch;
            bool matched = true;
            for (int stripe = 0; stripe < 4 && matched; ++stripe) {
                const auto failed = check(*frame->imageBuffer, stripe);
                if (failed) mismatch = *failed;
                matched = !failed;
            }
            if (matched) return {};
        }
        return mismatch;
    }

    ThreadRuntime runtime_;
    std::unique_ptr<XvfbSession> x_;
    std::shared_ptr<XvfbSession::Child> client_;
    std::shared_ptr<SampleQueue> output_ = std::make_shared<SampleQueue>();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(VncCaptureStreamTest, TheStripesArriveAsBgraAndAsScaledNv12) {
    auto stream = start({.width = 1920, .height = 1080, .pixelFormat = PixelFormat::bgra});
    EXPECT_EQ(stripesMismatch([](const PixelBuffer& buffer, int stripe) -> std::optional<std::string> {
                  const auto& plane = buffer.plane(0);
                  const uint8_t* pixel =
                      plane.data + 540 * plane.bytesPerRow + static_cast<size_t>(240 + stripe * 480) * 4;
                  const uint32_t got = pixel[0] | (pixel[1] << 8) | (pixel[2] << 16);
                  if (got == stripeColours[stripe]) return std::nullopt;
                  return fmt::format("stripe {}: {:06x}", stripe, got);
              }),
              "");

    // BT.709 video range: red, green, blue and white as Y, Cb, Cr.
    constexpr testing::Yuv expected[4] = {{63, 102, 240}, {173, 42, 26}, {32, 240, 118}, {235, 128, 128}};
    stream->updateConfiguration({.width = 960, .height = 540, .pixelFormat = PixelFormat::yuv420v8},
                                runtime_.makeQueue("test.update"), [](auto) {});
    EXPECT_EQ(
        stripesMismatch([&](const PixelBuffer& buffer, int stripe) -> std::optional<std::string> {
            if (buffer.width() != 960 || buffer.format() != PixelFormat::yuv420v8) return "an older frame";
            const auto got = testing::sampleNv12(buffer, 120 + stripe * 240, 270);
            const auto& want = expected[stripe];
            if (std::abs(got.y - want.y) <= 3 && std::abs(got.cb - want.cb) <= 3 && std::abs(got.cr - want.cr) <= 3) {
                return std::nullopt;
            }
            return fmt::format("stripe {}: {} {} {}", stripe, got.y, got.cb, got.cr);
        }),
        "");
    stream->stopCapture(runtime_.makeQueue("test.stop"), [](auto) {});
}

TEST_F(VncCaptureStreamTest, AStillScreenGivesIdleSamplesAndAChangeAFrame) {
    auto stream = start({.width = 640, .height = 360, .pixelFormat = PixelFormat::yuv420v8});
    ASSERT_TRUE(output_->nextFrame(10s));
    // Once the picture has settled, samples are idle until something draws.
    bool idle = false;
    for (int sample = 0; sample < 120 && !idle; ++sample) {
        const auto next = output_->next(2s);
        ASSERT_TRUE(next);
        idle = testing::statusOf(*next) == static_cast<int64_t>(FrameStatus::idle);
    }
    ASSERT_TRUE(idle);
    // A second client draws over part of the first.
    auto second = x_->spawn({testing::x11TestClientProgram(), "100", "100", "200", "100"});
    ASSERT_TRUE(XvfbSession::readLine(*second, 10s));
    EXPECT_TRUE(output_->nextFrame(10s));
    stream->stopCapture(runtime_.makeQueue("test.stop"), [](auto) {});
}

TEST_F(VncCaptureStreamTest, PointerAndKeysOnTheSameConnectionReachTheXClient) {
    auto stream = start({.width = 640, .height = 360, .pixelFormat = PixelFormat::yuv420v8});
    ASSERT_TRUE(output_->nextFrame(10s));
    const auto client = stream->client();
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->sendPointer(300, 200, 0));
    EXPECT_TRUE(client->sendPointer(300, 200, 1));
    EXPECT_TRUE(client->sendPointer(300, 200, 0));
    EXPECT_EQ(XvfbSession::readLine(*client_, 5s).value_or("none"), "button 1 300 200");
    EXPECT_TRUE(client->sendKey('a', true));
    EXPECT_TRUE(client->sendKey('a', false));
    const auto key = XvfbSession::readLine(*client_, 5s).value_or("none");
    EXPECT_TRUE(key.starts_with("key ") && key.ends_with(" 0x61")) << key;
    stream->stopCapture(runtime_.makeQueue("test.stop"), [](auto) {});
}

TEST_F(VncCaptureStreamTest, TheServersEndStopsTheStreamWithAnError) {
    auto stream = start({.width = 640, .height = 360, .pixelFormat = PixelFormat::yuv420v8});
    ASSERT_TRUE(output_->nextFrame(10s));
    auto stopped = delegate_->stopped.get_future();
    x_->killServer();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(stopped.get().code, CaptureStreamError::noCaptureSource);
    EXPECT_FALSE(stream->client());
}

}  // namespace
}  // namespace orvane
