// Capture of a real X screen (Xvfb): the test client's stripes scaled into
// NV12, and idle samples while nothing changes.

#include "platform/x11/X11CaptureStream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "platform/x11/X11FrameGrabber.h"
#include "tests/platform/x11/support/CaptureSampleQueue.h"
#include "tests/platform/x11/support/X11DesktopTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::sampleNv12;
using testing::SampleQueue;
using testing::statusOf;
using testing::Yuv;

class X11CaptureTest : public testing::X11DesktopTest {
  protected:
    std::shared_ptr<CaptureStream> start(StreamConfiguration configuration) {
        const uint32_t main = desktop_.windowServer->mainDisplayID();
        auto stream = desktop_.capture->makeStream(
            DisplayContentFilter{.display = {.displayID = main, .width = 1920, .height = 1080}}, configuration, {});
        EXPECT_TRUE(stream->addStreamOutput(output_, StreamOutputType::screen, runtime_.makeQueue("test.output")));
        std::promise<std::expected<void, CaptureStreamError>> started;
        stream->startCapture(runtime_.makeQueue("test.start"), [&](auto result) { started.set_value(result); });
        auto future = started.get_future();
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(future.get());
        return stream;
    }

    // Reads frames until `check` passes at the centre of each of the client
    // window's four stripes (root pixels), for up to 10 s: the window manager
    // maps the window a little after it starts. Empty when they matched,
    // else the last mismatch.
    using StripeCheck =
        std::function<std::optional<std::string>(const PixelBuffer& frame, int stripe, double x, double y)>;
    std::string stripesMismatch(uint32_t window, const StripeCheck& check, Rect* client = nullptr) {
        std::string mismatch = "no frame showed the window";
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto facts = X11WindowFactsReader(desktop_.connection).read(window);
            if (!facts || !facts->isViewable) continue;
            const Rect bounds = facts->clientRootPixels;
            if (client) *client = bounds;
            const auto frame = output_->nextFrame(2s);
            if (!frame) return "no frame";
            bool matched = true;
            for (int stripe = 0; stripe < 4 && matched; ++stripe) {
                const auto failed = check(*frame->imageBuffer, stripe, bounds.x + bounds.width * (stripe + 0.5) / 4,
                                          bounds.y + bounds.height / 2);
                if (failed) mismatch = *failed;
                matched = !failed;
            }
            if (matched) return {};
        }
        return mismatch;
    }

    std::shared_ptr<SampleQueue> output_ = std::make_shared<SampleQueue>();
};

TEST_F(X11CaptureTest, TheStripesLandAtTheScaledCoordinatesInNv12) {
    const uint32_t window = startClient();
    ASSERT_NE(window, 0u);

    auto stream = start({.width = 1280, .height = 720, .pixelFormat = PixelFormat::yuv420v8});
    const Yuv expected[4] = {{63, 102, 240}, {173, 42, 26}, {32, 240, 118}, {235, 128, 128}};
    Rect client{};
    const auto mismatch = stripesMismatch(
        window,
        [&](const PixelBuffer& buffer, int stripe, double x, double y) -> std::optional<std::string> {
            if (buffer.width() != 1280 || buffer.height() != 720) return "a frame of another size";
            const auto got = sampleNv12(buffer, static_cast<int>(x * 2 / 3), static_cast<int>(y * 2 / 3));
            if (std::abs(got.y - expected[stripe].y) > 3 || std::abs(got.cb - expected[stripe].cb) > 3 ||
                std::abs(got.cr - expected[stripe].cr) > 3) {
                return fmt::format("stripe {}: {} {} {}", stripe, got.y, got.cb, got.cr);
            }
            return std::nullopt;
        },
        &client);
    EXPECT_EQ(mismatch, "");
    EXPECT_EQ(client.width, 400);
    stream->stopCapture(runtime_.makeQueue("test.stop"), [](auto) {});
}

// At the screen's own size BGRA frames are the server's writes into the
// pool's MIT-SHM buffers, their fourth byte left as the server wrote it: the
// frame says that byte is padding, so a reader takes every pixel as opaque.
TEST_F(X11CaptureTest, NativeBgraFramesShowTheStripesWithTheirAlphaMarkedPadding) {
    const uint32_t window = startClient();
    ASSERT_NE(window, 0u);
    auto stream = start({.width = 1920, .height = 1080, .pixelFormat = PixelFormat::bgra});
    const uint32_t expected[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    const auto mismatch = stripesMismatch(
        window, [&](const PixelBuffer& buffer, int stripe, double x, double y) -> std::optional<std::string> {
            if (!buffer.attachments().alphaIsPadding) return "a frame whose alpha is not marked padding";
            const auto& plane = buffer.plane(0);
            const uint32_t got = reinterpret_cast<const uint32_t*>(
                plane.data + static_cast<size_t>(y) * plane.bytesPerRow)[static_cast<size_t>(x)];
            if ((got & 0xFFFFFFu) != expected[stripe]) return fmt::format("stripe {}: {:08x}", stripe, got);
            return std::nullopt;
        });
    EXPECT_EQ(mismatch, "");
    stream->stopCapture(runtime_.makeQueue("test.stop"), [](auto) {});
}

// Scaled BGRA keeps the colours: no range or matrix of a YUV format applies.
TEST_F(X11CaptureTest, ScaledBgraFramesKeepTheStripesColours) {
    const uint32_t window = startClient();
    ASSERT_NE(window, 0u);
    auto stream = start({.width = 1280, .height = 720, .pixelFormat = PixelFormat::bgra});
    const uint32_t expected[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    const auto mismatch = stripesMismatch(
        window, [&](const PixelBuffer& buffer, int stripe, double x, double y) -> std::optional<std::string> {
            if (buffer.width() != 1280 || buffer.height() != 720) return "a frame of another size";
            const auto& plane = buffer.plane(0);
            const uint8_t* pixel =
                plane.data + static_cast<size_t>(y * 2 / 3) * plane.bytesPerRow + static_cast<size_t>(x * 2 / 3) * 4;
            for (int channel = 0; channel < 3; ++channel) {
                const int want = static_cast<int>((expected[stripe] >> (8 * channel)) & 0xFF);
                if (std::abs(pixel[channel] - want) > 3) {
                    return fmt::format("stripe {}: {:02x}{:02x}{:02x}", stripe, pixel[2], pixel[1], pixel[0]);
                }
            }
            return std::nullopt;
        });
    EXPECT_EQ(mismatch, "");
    stream->stopCapture(runtime_.makeQueue("test.stop"), [](auto) {});
}

TEST_F(X11CaptureTest, OnlyAnAllocatorsBgraBufferOfTheGrabsSizeIsWrittenDirectly) {
    auto grabber = X11FrameGrabber::open(x_->display());
    ASSERT_TRUE(grabber) << grabber.error();
    auto allocator = (*grabber)->sharedMemoryAllocator();
    if (!allocator) GTEST_SKIP() << "this X server has no MIT-SHM";
    struct Case {
        const char* what;
        PixelFormat format;
        int width;
        bool fromAllocator;
        Rect source;
        bool direct;
    };
    const Case cases[] = {
        {"a segment of the grab's size", PixelFormat::bgra, 640, true, {100, 50, 640, 360}, true},
        {"a heap buffer", PixelFormat::bgra, 640, false, {100, 50, 640, 360}, false},
        {"another size", PixelFormat::bgra, 640, true, {100, 50, 1280, 720}, false},
        {"rows padded to 64 bytes, grabbed whole", PixelFormat::bgra, 632, true, {100, 50, 632, 360}, true},
        {"a padded row beyond the screen's edge", PixelFormat::bgra, 632, true, {1920 - 632, 50, 632, 360}, false},
        {"partly off the screen", PixelFormat::bgra, 640, true, {1600, 50, 640, 360}, false},
        {"NV12", PixelFormat::yuv420v8, 640, true, {100, 50, 640, 360}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PixelBuffer buffer(c.format, c.width, 360, c.fromAllocator ? allocator : nullptr);
        const auto image = (*grabber)->grabInto(c.source, buffer);
        EXPECT_EQ(image.has_value(), c.direct);
        if (image) {
            EXPECT_EQ(image->data, buffer.plane(0).data);
        }
        // Not written directly but of the grab's size: the grab is copied
        // row by row, whatever the rows' padding.
        const auto grabbed = image ? std::nullopt : (*grabber)->grab(c.source);
        if (c.format != PixelFormat::bgra || !grabbed || grabbed->width != c.width) continue;
        FrameScaler scaler;
        ASSERT_TRUE(scaler.scale(*grabbed, buffer, true, YCbCrMatrix::bt709));
        const auto& plane = buffer.plane(0);
        for (int row = 0; row < grabbed->height; ++row) {
            ASSERT_EQ(std::memcmp(plane.data + static_cast<size_t>(row) * plane.bytesPerRow,
                                  grabbed->data + static_cast<size_t>(row) * grabbed->bytesPerRow,
                                  static_cast<size_t>(c.width) * 4),
                      0)
                << "row " << row;
        }
    }
}

TEST_F(X11CaptureTest, AStillScreenGivesIdleSamples) {
    auto stream = start({.width = 640,
                         .height = 360,
                         .minimumFrameInterval = MediaTime::fromNanoseconds(20'000'000),
                         .pixelFormat = PixelFormat::bgra});
    const auto first = output_->nextFrame(5s);
    ASSERT_TRUE(first);
    // A scaled BGRA frame is marked too.
    EXPECT_TRUE(first->imageBuffer->attachments().alphaIsPadding);
    int idle = 0;
    for (int i = 0; i < 10 && idle < 3; ++i) {
        const auto sample = output_->next(2s);
        ASSERT_TRUE(sample);
        if (statusOf(*sample) == static_cast<int64_t>(FrameStatus::idle)) {
            EXPECT_FALSE(sample->imageBuffer);
            ++idle;
        }
    }
    EXPECT_EQ(idle, 3);
    // A new window is a change: a complete frame follows.
    startClient(0, 0, 300, 200);
    EXPECT_TRUE(output_->nextFrame(5s));
    stream->stopCapture(runtime_.makeQueue("test.stop"), [](auto) {});
}

}  // namespace
}  // namespace orvane
