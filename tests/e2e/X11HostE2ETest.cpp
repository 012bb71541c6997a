// orvane-host --desktop x11 on a private Xvfb: a phone streams the physical
// display, a frame decoded by ffmpeg shows the test client's stripes where
// the client put them, and the phone's click and key reach that client.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "core/control/ControlMessage.h"
#include "core/wire/InputEvent.h"
#include "tests/e2e/TestClient.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/e2e/support/PairedPhone.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(X11HostE2ETest, APhoneStreamsTheXScreenWithTheStripesInPlace) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    auto x = testing::XvfbSession::start();
    if (!x) GTEST_SKIP() << x.error();
    auto stripes = (*x)->spawn({testing::x11TestClientProgram(), "200", "150", "400", "300"});
    ASSERT_TRUE(testing::XvfbSession::readLine(*stripes, 5s));

    testing::TemporaryFolder root;
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    auto arguments = testing::HostProcess::testArguments(ports);
    arguments.insert(arguments.end(), {"--desktop", "x11", "--dashboard-port", "0"});
    testing::HostProcess host(root.path(), arguments, {"DISPLAY=" + (*x)->display()});
    ASSERT_TRUE(host.started());
    const std::string link = testing::printedPairingLink(host, testing::hostStartTimeout);
    ASSERT_FALSE(link.empty()) << host.errorOutput();

    auto connected = e2e::connectPairedPhone(link, ports,
                                             {.deviceName = "Ana's iPad",
                                              .capabilities = {.deviceClass = ClientDeviceClass::iPad,
                                                               .screenWidthPx = 1920,
                                                               .screenHeightPx = 1080,
                                                               .scaleFactor = 1,
                                                               .maxRefreshRate = 60,
                                                               .supportedCodecs = {VideoCodecType::h264High},
                                                               .supportsControlAEAD = true}});
    ASSERT_TRUE(connected) << connected.error() << host.errorOutput();
    auto* phone = &connected->control;
    auto* media = &connected->media;
    const auto* welcome = &connected->welcome;
    const auto& crypto = *phone->sessionCrypto();

    StreamConfig config = welcome->negotiatedConfig;
    config.mode = CaptureMode::physicalDisplay;
    config.codec = VideoCodecType::h264High;
    config.fps = 30;
    ASSERT_TRUE(phone->send(ControlMessage::StartStream{.config = config}));
    const auto stats = phone->receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout);
    ASSERT_TRUE(stats) << host.errorOutput();
    const auto received = media->receive(crypto, 100000, 0, 0, 3s);
    ASSERT_FALSE(received.frames.empty()) << host.errorOutput();
    const auto probe = e2e::probeFrames(received.frames, root.path());
    ASSERT_TRUE(probe);
    const int width = probe->width, height = probe->height;
    const auto picture = e2e::lastDecodedPicture(root / "received.h264", width, height);
    ASSERT_FALSE(picture.empty());

    // The screen (1920x1080) fitted into the picture, aspect kept; the
    // client area's stripes are at x = 200 + 50 + 100 * i (plus the frame's
    // left edge, which the window manager adds around the client).
    const double factor = std::min(width / 1920.0, height / 1080.0);
    const double left = (width - 1920 * factor) / 2, top = (height - 1080 * factor) / 2;
    const uint8_t expected[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // Where the client area is on the screen: the window manager moved it by its frame.
    const auto info = (*x)->run("xwininfo -name 'Orvane stripes'");
    const auto field = [&](const std::string& name) {
        const auto at = info.find(name);
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + name.size()));
    };
    const int clientX = field("Absolute upper-left X:"), clientY = field("Absolute upper-left Y:");
    ASSERT_GE(clientX, 0) << info;
    for (int stripe = 0; stripe < 4; ++stripe) {
        SCOPED_TRACE(stripe);
        const int px = static_cast<int>(left + (clientX + 50 + 100 * stripe) * factor);
        const int py = static_cast<int>(top + (clientY + 150) * factor);
        const uint8_t* pixel =
            picture.data() + (static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)) * 3;
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(pixel[channel], expected[stripe][channel], 40) << "channel " << channel;
        }
    }

    // The phone's click at the window's centre and its Shift-A reach the
    // client through the host's input injector and XTest.
    const float centreX = static_cast<float>(clientX + 200) / 1920.0f;
    const float centreY = static_cast<float>(clientY + 150) / 1080.0f;
    const KeyModifiers shift{KeyModifiers::shift};
    for (const auto& event :
         {InputEvent::mouseMoveAbs(centreX, centreY), InputEvent::mouseButton(0, true, centreX, centreY, 1),
          InputEvent::mouseButton(0, false, centreX, centreY, 1), InputEvent::keyEvent(0, true, shift),
          InputEvent::keyEvent(0, false, shift)}) {
        ASSERT_TRUE(media->sendInput(ports.media, crypto, event));
    }
    // Shift itself arrives first as a key of its own; "A" is keysym 0x41.
    std::optional<std::string> button, key;
    std::string keys;
    for (int line = 0; line < 20 && !(button && key); ++line) {
        const auto read = testing::XvfbSession::readLine(*stripes, 5s);
        if (!read) break;
        if (read->starts_with("button ") && !button) button = *read;
        if (read->starts_with("key ")) {
            keys += *read + "\n";
            if (read->ends_with(" 0x41")) key = *read;
        }
    }
    ASSERT_TRUE(button) << host.errorOutput();
    int number = 0, buttonX = 0, buttonY = 0;
    ASSERT_EQ(std::sscanf(button->c_str(), "button %d %d %d", &number, &buttonX, &buttonY), 3) << *button;
    EXPECT_EQ(number, 1);
    EXPECT_NEAR(buttonX, 200, 1);
    EXPECT_NEAR(buttonY, 150, 1);
    EXPECT_TRUE(key) << keys << host.errorOutput();
    EXPECT_EQ(host.signalAndWait(SIGTERM, 5s), 0) << host.errorOutput();
}

TEST(X11HostE2ETest, AnXServerThatCannotBeReachedEndsTheHostWithOneLine) {
    testing::TemporaryFolder root;
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    auto arguments = testing::HostProcess::testArguments(ports);
    arguments.insert(arguments.end(), {"--desktop", "x11", "--dashboard-port", "0"});
    testing::HostProcess host(root.path(), arguments, {"DISPLAY=:7999"});
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.waitForExit(testing::hostStartTimeout), 1);
    EXPECT_NE(host.errorOutput().find("orvane-host: cannot connect to the X display \":7999\""), std::string::npos)
        << host.errorOutput();
}

}  // namespace
}  // namespace orvane
