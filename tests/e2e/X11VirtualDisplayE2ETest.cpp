// orvane-host --desktop x11 and virtual displays: on Xorg with the dummy
// driver a phone streams an extended display and an app's stage, decoded by
// ffmpeg, and the screen is as it was after the stream and after a host
// killed mid-stream; on Xvfb, whose framebuffer cannot grow, the modes that
// need a virtual display answer with an error and no frame.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/control/ControlMessage.h"
#include "tests/e2e/TestClient.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/e2e/support/PairedPhone.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Server = testing::XvfbSession::Server;

using WindowPlace = testing::WindowGeometry;

class X11VirtualDisplayE2ETest : public ::testing::Test {
  protected:
    void start(Server server) {
        for (const char* tool : {"ffmpeg", "xterm", "xdotool", "xwininfo", "xrandr"}) {
            if (std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) != 0) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        auto started = testing::XvfbSession::start(server);
        if (!started) GTEST_SKIP() << started.error();
        x_ = std::move(*started);
        ports_ = testing::HostProcess::Ports::freeOnLoopback();
        startHost();
    }

    void startHost() {
        auto arguments = testing::HostProcess::testArguments(ports_);
        arguments.insert(arguments.end(), {"--desktop", "x11", "--dashboard-port", "0"});
        host_ = std::make_unique<testing::HostProcess>(root_.path(), arguments,
                                                       std::vector<std::string>{"DISPLAY=" + x_->display()});
        ASSERT_TRUE(host_->started());
        link_ = testing::printedPairingLink(*host_, testing::hostStartTimeout);
        ASSERT_FALSE(link_.empty()) << host_->errorOutput();
    }

    std::optional<e2e::PairedPhone> connect() {
        auto connected = e2e::connectPairedPhone(link_, ports_,
                                                 {.deviceName = "Ana's iPad",
                                                  .capabilities = {.deviceClass = ClientDeviceClass::iPad,
                                                                   .screenWidthPx = 2420,
                                                                   .screenHeightPx = 1668,
                                                                   .scaleFactor = 2,
                                                                   .maxRefreshRate = 60,
                                                                   .supportedCodecs = {VideoCodecType::h264High},
                                                                   .supportsControlAEAD = true}});
        if (!connected) {
            ADD_FAILURE() << connected.error() << host_->errorOutput();
            return std::nullopt;
        }
        return std::move(*connected);
    }

    static StreamConfig tabletConfig(const e2e::PairedPhone& phone, CaptureMode mode) {
        StreamConfig config = phone.welcome.negotiatedConfig;
        config.mode = mode;
        config.codec = VideoCodecType::h264High;
        config.width = 2420;
        config.height = 1668;
        config.scaleFactor = 2;
        config.fps = 30;
        config.displayID.reset();
        return config;
    }

    std::string startWindow(const std::vector<std::string>& arguments) { return x_->startWindow(arguments); }
    WindowPlace geometry(const std::string& window) const { return x_->geometry(window); }

    template <class Condition>
    static bool within(std::chrono::milliseconds timeout, Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    bool screenIsAsAtStart() const {
        const auto screen = x_->run("xrandr");
        return screen.find("current 1920 x 1080") != std::string::npos &&
               screen.find("DUMMY0 connected primary 1920x1080+0+0") != std::string::npos &&
               x_->run("xrandr --listmonitors").find("Monitors: 1") != std::string::npos;
    }

    // The stream's latest picture from a fresh keyframe, decoded, with its size.
    std::vector<uint8_t> latestPicture(e2e::PairedPhone& phone, int& width, int& height) {
        const auto& crypto = *phone.control.sessionCrypto();
        const uint32_t fromUs = e2e::captureClockNowUs();
        const auto askForKeyframe = [&] { return phone.control.send(ControlMessage::RequestKeyframe{.reason = "t"}); };
        (void)askForKeyframe();
        const auto received = phone.media.receiveUntil(
            crypto, [&](const auto& sofar) { return e2e::decodableSince(sofar.frames, fromUs).has_value(); }, 30s,
            [&] { (void)(phone.control.keepAlive() && askForKeyframe()); });
        const auto frames = e2e::decodableSince(received.frames, fromUs);
        if (!frames) return {};
        const auto probe = e2e::probeFrames(*frames, root_.path());
        if (!probe) return {};
        width = probe->width;
        height = probe->height;
        return e2e::lastDecodedPicture(root_ / "received.h264", width, height);
    }

    // Why the stream's pictures do not show the probe window's four stripes
    // (400 x 300, 100 each) with its corner at x, y of a 2420 x 1668
    // picture; empty when one does. The client repaints a moved window in
    // its own time (late on a busy machine): pictures are taken until one
    // shows it, a few at most.
    std::string probeMismatch(e2e::PairedPhone& phone, int x, int y) {
        const uint8_t expected[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
        int width = 0, height = 0;
        std::string mismatch = "no picture";
        for (int attempt = 0; attempt < 4 && !mismatch.empty(); ++attempt) {
            const auto picture = latestPicture(phone, width, height);
            if (picture.empty() || width != 2420 || height != 1668) {
                mismatch = fmt::format("a picture of {}x{}", width, height);
                continue;
            }
            mismatch.clear();
            for (int stripe = 0; stripe < 4 && mismatch.empty(); ++stripe) {
                const int px = x + 50 + 100 * stripe, py = y + 150;
                const uint8_t* pixel = picture.data() + (static_cast<size_t>(py) * 2420 + static_cast<size_t>(px)) * 3;
                for (int channel = 0; channel < 3; ++channel) {
                    if (std::abs(pixel[channel] - expected[stripe][channel]) > 40) {
                        mismatch = fmt::format("stripe {}: {} {} {}", stripe, pixel[0], pixel[1], pixel[2]);
                    }
                }
            }
        }
        return mismatch;
    }

    // A phone streaming `mode` at the tablet's size, once the host reports
    // the stream's first statistics; none (with the failure said) otherwise.
    std::optional<e2e::PairedPhone> streaming(CaptureMode mode) {
        auto phone = connect();
        if (!phone) return std::nullopt;
        if (!phone->control.send(ControlMessage::StartStream{.config = tabletConfig(*phone, mode)}) ||
            !phone->control.receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout)) {
            ADD_FAILURE() << "no stream of " << toString(mode) << host_->errorOutput();
            return std::nullopt;
        }
        return phone;
    }

    testing::TemporaryFolder root_;
    std::unique_ptr<testing::XvfbSession> x_;
    testing::HostProcess::Ports ports_{};
    std::unique_ptr<testing::HostProcess> host_;
    std::string link_;
};

TEST_F(X11VirtualDisplayE2ETest, APhoneStreamsAVirtualDisplayThatShowsWhatIsMovedOntoIt) {
    start(Server::xorgDummy);
    if (IsSkipped() || HasFatalFailure()) return;
    auto phone = connect();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(
        phone->control.send(ControlMessage::StartStream{.config = tabletConfig(*phone, CaptureMode::virtualDisplay)}));
    ASSERT_TRUE(phone->control.receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout))
        << host_->errorOutput();
    const auto monitors = x_->run("xrandr --listmonitors");
    EXPECT_NE(monitors.find("Orvane Retina 2420/"), std::string::npos) << monitors;
    EXPECT_NE(monitors.find("x1668/"), std::string::npos) << monitors;

    // The probe window goes onto the virtual display, right of the output.
    const auto probe = startWindow({testing::x11TestClientProgram(), "200", "150", "400", "300"});
    ASSERT_FALSE(probe.empty());
    x_->run("xdotool windowmove " + probe + " 2520 500");
    ASSERT_TRUE(within(10s, [&] { return geometry(probe).x >= 1920; })) << geometry(probe).x;
    const auto place = geometry(probe);

    EXPECT_EQ(probeMismatch(*phone, place.x - 1920, place.y), "") << host_->errorOutput();

    // The phone's tap on a window there reaches it: the pointer gets onto
    // the virtual display.
    const auto tapped = x_->spawn({testing::x11TestClientProgram(), "200", "150", "400", "300", "tapped"});
    const auto announced = testing::XvfbSession::readLine(*tapped, 5s);
    ASSERT_TRUE(announced && announced->starts_with("window "));
    const std::string window = announced->substr(7);
    x_->run("xdotool windowmove " + window + " 3400 900");
    ASSERT_TRUE(within(10s, [&] { return geometry(window).x >= 3000; })) << geometry(window).x;
    const auto at = geometry(window);
    const float tapX = static_cast<float>(at.x - 1920 + 200) / 2420.0f;
    const float tapY = static_cast<float>(at.y + 150) / 1668.0f;
    const auto& crypto = *phone->control.sessionCrypto();
    for (const auto& event : {InputEvent::mouseMoveAbs(tapX, tapY), InputEvent::mouseButton(0, true, tapX, tapY, 1),
                              InputEvent::mouseButton(0, false, tapX, tapY, 1)}) {
        ASSERT_TRUE(phone->media.sendInput(ports_.media, crypto, event));
    }
    const auto button = testing::XvfbSession::readLine(*tapped, 5s);
    ASSERT_TRUE(button) << x_->run("xdotool getmouselocation") << host_->errorOutput();
    int number = 0, buttonX = 0, buttonY = 0;
    ASSERT_EQ(std::sscanf(button->c_str(), "button %d %d %d", &number, &buttonX, &buttonY), 3) << *button;
    // Near the centre: the tap is placed through the phone's picture, whose
    // sides are not exactly the display's.
    EXPECT_EQ(number, 1);
    EXPECT_NEAR(buttonX, 200, 8);
    EXPECT_NEAR(buttonY, 150, 8);

    ASSERT_TRUE(phone->control.send(ControlMessage::StopStream{}));
    EXPECT_TRUE(within(15s, [&] { return screenIsAsAtStart(); }))
        << x_->run("xrandr --listmonitors") << host_->errorOutput();
    EXPECT_EQ(host_->signalAndWait(SIGTERM, 10s), 0) << host_->errorOutput();
}

// The mode a phone gets by default: the desktop becomes one monitor of the
// phone's size that the output shows (the dummy driver cannot scale, so
// through a mode of that size), and the output comes back when it ends.
TEST_F(X11VirtualDisplayE2ETest, AMirroringPhoneSeesTheDesktopAtItsSizeUntilTheStreamEnds) {
    start(Server::xorgDummy);
    if (IsSkipped() || HasFatalFailure()) return;
    const auto probe = startWindow({testing::x11TestClientProgram(), "200", "150", "400", "300"});
    ASSERT_FALSE(probe.empty());
    auto phone = streaming(CaptureMode::virtualMirror);
    ASSERT_TRUE(phone);
    ASSERT_TRUE(within(10s, [&] { return x_->run("xrandr").find("current 2420 x 1668") != std::string::npos; }))
        << x_->run("xrandr") << host_->errorOutput();
    EXPECT_NE(x_->run("xrandr").find("DUMMY0 connected primary 2420x1668+0+0"), std::string::npos) << x_->run("xrandr");
    EXPECT_NE(x_->run("xrandr --listmonitors").find("Orvane Retina 2420/"), std::string::npos);
    const auto place = geometry(probe);
    EXPECT_EQ(probeMismatch(*phone, place.x, place.y), "") << host_->errorOutput();

    ASSERT_TRUE(phone->control.send(ControlMessage::StopStream{}));
    EXPECT_TRUE(within(15s, [&] { return screenIsAsAtStart(); })) << x_->run("xrandr") << host_->errorOutput();
    EXPECT_EQ(host_->signalAndWait(SIGTERM, 10s), 0) << host_->errorOutput();
}

TEST_F(X11VirtualDisplayE2ETest, AnAppStageHoldsXtermOnTheVirtualDisplayUntilTheStreamEnds) {
    start(Server::xorgDummy);
    if (IsSkipped() || HasFatalFailure()) return;
    const auto xterm = startWindow({"xterm", "-geometry", "60x20+100+100"});
    ASSERT_FALSE(xterm.empty());
    const auto home = geometry(xterm);
    auto phone = connect();
    ASSERT_TRUE(phone);
    auto config = tabletConfig(*phone, CaptureMode::appStage);
    // xterm as its desktop entry names it.
    config.appBundleID = "debian-xterm";
    config.windowID = static_cast<uint32_t>(std::stoul(xterm, nullptr, 16));
    ASSERT_TRUE(phone->control.send(ControlMessage::StartStream{.config = config}));
    ASSERT_TRUE(phone->control.receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout))
        << host_->errorOutput();
    // The stage is the virtual display (2420 x 1668 pixels right of the
    // output); a window this small keeps its size and its frame is centred
    // on it (xwininfo reads the client area inside that frame).
    ASSERT_TRUE(within(10s, [&] { return geometry(xterm).x >= 1920; })) << geometry(xterm).x << host_->errorOutput();
    const auto staged = geometry(xterm);
    EXPECT_NEAR(staged.x + staged.width / 2, 1920 + 2420 / 2, 16);
    // The window manager's title bar is part of the frame that is centred.
    EXPECT_NEAR(staged.y + staged.height / 2, 1668 / 2, 40);
    int width = 0, height = 0;
    EXPECT_FALSE(latestPicture(*phone, width, height).empty()) << host_->errorOutput();

    ASSERT_TRUE(phone->control.send(ControlMessage::StopStream{}));
    EXPECT_TRUE(within(15s, [&] {
        const auto now = geometry(xterm);
        return std::abs(now.x - home.x) <= 2 && std::abs(now.y - home.y) <= 2;
    })) << geometry(xterm).x;
    EXPECT_TRUE(within(15s, [&] { return screenIsAsAtStart(); })) << x_->run("xrandr --listmonitors");
    EXPECT_EQ(host_->signalAndWait(SIGTERM, 10s), 0) << host_->errorOutput();
}

// The split stage of a 2420x1668 display right of the output: a top inset
// of 30, halves of 1210 x 1638 at x = 1920 and 3130. The window manager's
// frame (title bar, border) and xterm's character cells take a little of
// each half from the client area xwininfo reads.
TEST_F(X11VirtualDisplayE2ETest, TheSplitStagePutsTwoTerminalsSideBySideOnTheVirtualDisplay) {
    start(Server::xorgDummy);
    if (IsSkipped() || HasFatalFailure()) return;
    const auto left = startWindow({"xterm", "-geometry", "60x20+100+100"});
    const auto right = startWindow({"uxterm", "-geometry", "60x20+700+100"});
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(right.empty());
    const auto leftHome = geometry(left);
    const auto rightHome = geometry(right);
    auto phone = connect();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(
        phone->control.send(ControlMessage::StartStream{.config = tabletConfig(*phone, CaptureMode::virtualDisplay)}));
    ASSERT_TRUE(phone->control.receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout));
    ASSERT_TRUE(phone->control.send(ControlMessage::SetSplitStage{.leftBundleID = "debian-xterm",
                                                                  .rightBundleID = "debian-uxterm",
                                                                  .splitRatio = 0.5,
                                                                  .targetWidthPx = 2420,
                                                                  .targetHeightPx = 1668,
                                                                  .scaleFactor = 2}));
    const auto fills = [&](const WindowPlace& got, int x) {
        return got.x >= x && got.x <= x + 10 && got.y >= 30 && got.y <= 30 + 40 && got.width >= 1210 - 30 &&
               got.width <= 1210 && got.height >= 1638 - 70 && got.height <= 1638;
    };
    EXPECT_TRUE(within(15s, [&] { return fills(geometry(left), 1920) && fills(geometry(right), 1920 + 1210); }))
        << geometry(left) << " " << geometry(right) << host_->errorOutput();

    // Both go back where they were, in their own sizes.
    ASSERT_TRUE(phone->control.send(ControlMessage::StopStream{}));
    EXPECT_TRUE(within(15s, [&] { return geometry(left).near(leftHome) && geometry(right).near(rightHome); }))
        << geometry(left) << " (was " << leftHome << ") " << geometry(right) << " (was " << rightHome << ") "
        << host_->errorOutput();
    EXPECT_TRUE(within(15s, [&] { return screenIsAsAtStart(); })) << x_->run("xrandr --listmonitors");
    EXPECT_EQ(host_->signalAndWait(SIGTERM, 10s), 0) << host_->errorOutput();
}

// A host stopped mid-stream puts the screen back as it ends; one killed
// cannot, and the next start does it from the records it left, mirrored
// or not.
TEST_F(X11VirtualDisplayE2ETest, AHostStoppedMidStreamPutsTheScreenBackAndAKilledOneAtTheNextStart) {
    start(Server::xorgDummy);
    if (IsSkipped() || HasFatalFailure()) return;
    const auto stream = [&](CaptureMode mode) {
        auto phone = streaming(mode);
        ASSERT_TRUE(phone);
        // Mirroring follows the stream's start; the screen then has the phone's size.
        const std::string changed = mode == CaptureMode::virtualMirror ? "current 2420 x 1668" : "Monitors: 2";
        ASSERT_TRUE(within(10s, [&] {
            return (x_->run("xrandr") + x_->run("xrandr --listmonitors")).find(changed) != std::string::npos;
        })) << x_->run("xrandr");
    };
    stream(CaptureMode::virtualDisplay);
    if (HasFatalFailure()) return;
    EXPECT_EQ(host_->signalAndWait(SIGTERM, 10s), 0) << host_->errorOutput();
    EXPECT_TRUE(screenIsAsAtStart()) << x_->run("xrandr --listmonitors");

    startHost();
    stream(CaptureMode::virtualDisplay);
    if (HasFatalFailure()) return;
    (void)host_->signalAndWait(SIGKILL, 10s);
    EXPECT_FALSE(screenIsAsAtStart());
    startHost();
    EXPECT_TRUE(within(10s, [&] { return screenIsAsAtStart(); })) << x_->run("xrandr --listmonitors");

    // Killed while the output mirrors the virtual display: both records.
    stream(CaptureMode::virtualMirror);
    if (HasFatalFailure()) return;
    (void)host_->signalAndWait(SIGKILL, 10s);
    EXPECT_FALSE(screenIsAsAtStart());
    startHost();
    EXPECT_TRUE(within(10s, [&] { return screenIsAsAtStart(); }))
        << x_->run("xrandr") << x_->run("xrandr --listmonitors");
    EXPECT_EQ(host_->signalAndWait(SIGTERM, 10s), 0) << host_->errorOutput();
}

TEST_F(X11VirtualDisplayE2ETest, OnXvfbEachModeNeedingAVirtualDisplayGetsItsErrorAndNoFrame) {
    start(Server::xvfb);
    if (IsSkipped() || HasFatalFailure()) return;
    auto phone = connect();
    ASSERT_TRUE(phone);
    for (const auto mode : {CaptureMode::virtualMirror, CaptureMode::virtualDisplay, CaptureMode::appStage}) {
        SCOPED_TRACE(toString(mode));
        ASSERT_TRUE(phone->control.send(ControlMessage::StartStream{.config = tabletConfig(*phone, mode)}));
        const auto error = phone->control.receiveCase<ControlMessage::StreamStatusError>(testing::hostStartTimeout);
        ASSERT_TRUE(error) << host_->errorOutput();
        EXPECT_NE(error->message.find("unavailable"), std::string::npos) << error->message;
        const auto received = phone->media.receive(*phone->control.sessionCrypto(), 100000, 0, 0, 1s);
        EXPECT_TRUE(received.frames.empty());
    }
    EXPECT_NE(host_->errorOutput().find("virtual displays are unavailable"), std::string::npos) << host_->errorOutput();
    EXPECT_EQ(host_->signalAndWait(SIGTERM, 10s), 0) << host_->errorOutput();
}

}  // namespace
}  // namespace orvane
