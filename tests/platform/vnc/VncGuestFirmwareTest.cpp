// The RFB source against a guest machine's own VNC server: QEMU with no
// disk serves its screen on a Unix socket, and the firmware's text (bright
// on black) shows in a decoded frame.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "platform/runtime/ThreadRuntime.h"
#include "platform/vnc/VncCaptureStream.h"
#include "tests/platform/net/support/Daemon.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/CaptureSampleQueue.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// QEMU with no disk and no network, its screen on `socket`.
std::vector<std::string> disklessGuest(const std::string& socket) {
    return {"qemu-system-x86_64",
            "-nodefaults",
            "-no-user-config",
            "-machine",
            "pc",
            "-accel",
            "tcg",
            "-m",
            "64",
            "-vga",
            "std",
            "-display",
            "none",
            "-vnc",
            "unix:" + socket};
}

TEST(VncGuestFirmwareTest, TheFirmwaresTextShowsInADecodedFrame) {
    if (std::system("command -v qemu-system-x86_64 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "qemu-system-x86_64 is not installed";
    }
    testing::TemporaryFolder folder;
    const std::string socket = (folder / "screen.sock").string();
    testing::Daemon guest(disklessGuest(socket));
    ASSERT_TRUE(guest.started());
    for (int round = 0; round < 100 && !std::filesystem::exists(socket); ++round) std::this_thread::sleep_for(50ms);
    if (!std::filesystem::exists(socket)) GTEST_SKIP() << "QEMU did not open its VNC socket within 5 s";

    ThreadRuntime runtime;
    auto output = std::make_shared<testing::SampleQueue>();
    auto stream = VncCaptureStream::create({.runtime = runtime, .connection = {.socketPath = socket}},
                                           {.width = 720, .height = 400, .pixelFormat = PixelFormat::yuv420v8}, {});
    ASSERT_TRUE(stream->addStreamOutput(output, StreamOutputType::screen, runtime.makeQueue("test.output")));
    std::promise<std::expected<void, CaptureStreamError>> started;
    stream->startCapture(runtime.makeQueue("test.start"), [&](auto result) { started.set_value(result); });
    auto result = started.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const auto outcome = result.get();
    ASSERT_TRUE(outcome) << outcome.error().description;

    // Text on black: a frame in which some luma is far above black (16),
    // thin strokes blurred as they may be by the scaling.
    int brightest = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (brightest < 80 && std::chrono::steady_clock::now() < deadline) {
        const auto frame = output->nextFrame(2s);
        if (!frame) continue;
        const auto& luma = frame->imageBuffer->plane(0);
        for (int row = 0; row < luma.height; ++row) {
            const uint8_t* line = luma.data + static_cast<size_t>(row) * luma.bytesPerRow;
            brightest = std::max<int>(brightest, *std::max_element(line, line + luma.width));
        }
    }
    EXPECT_GE(brightest, 80);
    stream->stopCapture(runtime.makeQueue("test.stop"), [](auto) {});
}

}  // namespace
}  // namespace orvane
