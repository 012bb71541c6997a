// orvane-host as a whole program: start, pairing link, a TCP client, and a
// clean stop on SIGTERM.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <expected>
#include <fstream>

#include "core/control/ControlMessage.h"
#include "core/control/HostEndpointRecord.h"
#include "tests/e2e/TestClient.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/e2e/support/PairedPhone.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Start-up builds the graph and probes the encoders; under the sanitizers
// on a busy machine that takes a few seconds.
constexpr std::string_view stoppedLine = "Orvane Host 服务已停止。";

std::string commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    char buffer[4096];
    while (const size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
    ::pclose(pipe);
    return output;
}

bool connectsOverTcp(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

TEST(HostProgramTest, ServesOnTheTestPortsAndStopsCleanlyOnSigterm) {
    testing::TemporaryFolder root;
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    testing::HostProcess host(root.path(), ports);
    ASSERT_TRUE(host.started());

    const std::string link = testing::printedPairingLink(host, testing::hostStartTimeout);
    ASSERT_FALSE(link.empty()) << host.errorOutput();
    const auto record = HostEndpointRecord::fromPairingURI(link);
    ASSERT_TRUE(record) << link;
    EXPECT_EQ(record->controlPort, ports.control);
    EXPECT_EQ(record->mediaPort, ports.media);
    EXPECT_EQ(record->punchPort, ports.punch);
    ASSERT_FALSE(record->secretKeyBase64.empty());
    EXPECT_TRUE(connectsOverTcp(ports.control));
    EXPECT_TRUE(host.children().empty());

    const auto qrImage = root / "data" / "OrvaneHost" / "pairing-qr.png";
    EXPECT_EQ(testing::fileMode(qrImage) & 0777, 0600u);
    if (std::system("command -v zbarimg >/dev/null 2>&1") == 0) {
        EXPECT_EQ(commandOutput("zbarimg --quiet --raw '" + qrImage.string() + "' 2>/dev/null"), link + "\n");
    }

    EXPECT_TRUE(host.signalUntilLogged(SIGTERM, stoppedLine, 3s)) << host.errorOutput();
    EXPECT_EQ(host.waitForExit(3s), 0) << host.errorOutput();
    EXPECT_TRUE(testing::loopbackPortIsFree(ports.control, SOCK_STREAM));
    EXPECT_TRUE(testing::loopbackPortIsFree(ports.media, SOCK_DGRAM));
    EXPECT_TRUE(testing::loopbackPortIsFree(ports.punch, SOCK_DGRAM));

    const std::string log = testing::readText(root / "state" / "OrvaneHost" / "host.log");
    EXPECT_NE(log.find("Orvane Host 已监听 TCP " + std::to_string(ports.control)), std::string::npos) << log;
    EXPECT_NE(log.find(stoppedLine), std::string::npos) << log;
    EXPECT_EQ(log.find(record->secretKeyBase64), std::string::npos);
    EXPECT_EQ(log.find("orvane://"), std::string::npos);
    EXPECT_EQ(testing::fileMode(root / "state" / "OrvaneHost" / "host.log") & 0777, 0600u);
}

// The frames of one codec among what arrived: after a switch, the tail of
// the previous stream may still be in flight.
std::vector<ReassembledVideoFrame> framesOf(const e2e::TestMediaClient::Received& received, VideoCodecType codec) {
    std::vector<ReassembledVideoFrame> frames;
    for (const auto& frame : received.frames) {
        if (frame.codec == codec) frames.push_back(frame);
    }
    return frames;
}

// The phone the streaming tests pair from the printed link.
std::expected<e2e::PairedPhone, std::string> connectPhone(const std::string& link,
                                                          const testing::HostProcess::Ports& ports) {
    return e2e::connectPairedPhone(
        link, ports,
        {.deviceName = "Ana's iPhone",
         .capabilities = {.deviceClass = ClientDeviceClass::iPhone,
                          .screenWidthPx = 1179,
                          .screenHeightPx = 2556,
                          .scaleFactor = 3,
                          .maxRefreshRate = 120,
                          .supportedCodecs = {VideoCodecType::h264High, VideoCodecType::hevcMain},
                          .supportsControlAEAD = true}});
}

TEST(HostProgramTest, APhoneFromThePrintedLinkStreamsAPhysicalThenAVirtualDisplay) {
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
    testing::TemporaryFolder root;
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    testing::HostProcess host(root.path(), ports);
    ASSERT_TRUE(host.started());
    const std::string link = testing::printedPairingLink(host, testing::hostStartTimeout);
    ASSERT_FALSE(link.empty()) << host.errorOutput();

    auto connected = connectPhone(link, ports);
    ASSERT_TRUE(connected) << connected.error() << host.errorOutput();
    auto* phone = &connected->control;
    auto* media = &connected->media;
    const auto* welcome = &connected->welcome;
    EXPECT_TRUE(phone->sealedControl());
    const auto& crypto = *phone->sessionCrypto();

    // 3 s of the main display in H.264.
    StreamConfig config = welcome->negotiatedConfig;
    config.mode = CaptureMode::physicalDisplay;
    config.codec = VideoCodecType::h264High;
    config.fps = 30;
    ASSERT_TRUE(phone->send(ControlMessage::StartStream{.config = config}));
    const auto physicalStats = phone->receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout);
    ASSERT_TRUE(physicalStats) << host.errorOutput();
    const auto physical = framesOf(media->receive(crypto, 100000, 0, 0, 3s), VideoCodecType::h264High);
    ASSERT_FALSE(physical.empty());
    const auto physicalProbe = e2e::probeFrames(physical, root.path());
    ASSERT_TRUE(physicalProbe);
    EXPECT_EQ(physicalProbe->codecName, "h264");
    EXPECT_EQ(physicalProbe->width, physicalStats->activeWidth);
    EXPECT_EQ(physicalProbe->height, physicalStats->activeHeight);

    // Then 3 s of a 1280x720 virtual display in HEVC.
    config.mode = CaptureMode::virtualDisplay;
    config.codec = VideoCodecType::hevcMain;
    config.width = 1280;
    config.height = 720;
    config.scaleFactor = 1;
    config.displayID.reset();
    ASSERT_TRUE(phone->send(ControlMessage::UpdateStreamConfig{.config = config}));
    // The statistics tick still reports the old stream until the new one runs.
    std::optional<ControlMessage::HostStats> virtualStats;
    const auto switchDeadline = std::chrono::steady_clock::now() + testing::hostStartTimeout;
    while (std::chrono::steady_clock::now() < switchDeadline) {
        virtualStats = phone->receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout);
        if (!virtualStats || virtualStats->activeWidth == 1280) break;
    }
    ASSERT_TRUE(virtualStats) << host.errorOutput();
    EXPECT_EQ(virtualStats->activeWidth, 1280);
    EXPECT_EQ(virtualStats->activeHeight, 720);
    // A loaded machine may take seconds over the encoder's first frames:
    // 3 s of frames are taken from the first window that holds any.
    std::vector<ReassembledVideoFrame> stage;
    const auto framesDeadline = std::chrono::steady_clock::now() + testing::hostStartTimeout;
    while (stage.empty() && std::chrono::steady_clock::now() < framesDeadline) {
        stage = framesOf(media->receive(crypto, 100000, 0, 0, 3s), VideoCodecType::hevcMain);
    }
    ASSERT_FALSE(stage.empty());
    const auto stageProbe = e2e::probeFrames(stage, root.path());
    ASSERT_TRUE(stageProbe);
    EXPECT_EQ(stageProbe->codecName, "hevc");
    EXPECT_EQ(stageProbe->width, 1280);
    EXPECT_EQ(stageProbe->height, 720);

    // A stop while the phone streams is as quick and clean as an idle one.
    EXPECT_TRUE(host.signalUntilLogged(SIGTERM, stoppedLine, 3s)) << host.errorOutput();
    EXPECT_EQ(host.waitForExit(3s), 0) << host.errorOutput();
    EXPECT_TRUE(testing::loopbackPortIsFree(ports.media, SOCK_DGRAM));
}

// A phone's absolute move reaches the desktop the host streams: the next
// cursor datagrams carry the point.
TEST(HostProgramTest, AnAbsoluteMoveFromThePhoneMovesTheStreamedCursor) {
    testing::TemporaryFolder root;
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    testing::HostProcess host(root.path(), ports);
    ASSERT_TRUE(host.started());
    const std::string link = testing::printedPairingLink(host, testing::hostStartTimeout);
    ASSERT_FALSE(link.empty()) << host.errorOutput();

    auto connected = connectPhone(link, ports);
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
    ASSERT_TRUE(phone->receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout)) << host.errorOutput();

    // The scene's pointer starts in the middle of the main display; a
    // quarter across it is where the phone puts it.
    const auto near = [](const CursorPacket& cursor) {
        return std::abs(cursor.x - 0.25f) <= 0.002f && std::abs(cursor.y - 0.5f) <= 0.002f;
    };
    ASSERT_TRUE(media->sendInput(ports.media, crypto, InputEvent::mouseMoveAbs(0.25f, 0.5f)));
    const auto cursor = media->receiveCursor(crypto, near, 20s);
    ASSERT_TRUE(cursor) << host.errorOutput();
    EXPECT_TRUE(cursor->visible);
    EXPECT_EQ(host.signalAndWait(SIGTERM, 5s), 0) << host.errorOutput();
}

// The host's window lock is the real one: a start that names an app locks
// onto that app's window and says so.
TEST(HostProgramTest, AStreamStartLocksTheWindowOfTheRequestedApp) {
    testing::TemporaryFolder root;
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    testing::HostProcess host(root.path(), ports);
    ASSERT_TRUE(host.started());
    const std::string link = testing::printedPairingLink(host, testing::hostStartTimeout);
    ASSERT_FALSE(link.empty()) << host.errorOutput();

    auto connected = connectPhone(link, ports);
    ASSERT_TRUE(connected) << connected.error() << host.errorOutput();
    auto* phone = &connected->control;
    StreamConfig config = connected->welcome.negotiatedConfig;
    config.mode = CaptureMode::physicalDisplay;
    config.codec = VideoCodecType::h264High;
    config.fps = 30;
    config.appBundleID = "com.apple.Notes";
    ASSERT_TRUE(phone->send(ControlMessage::StartStream{.config = config}));
    // The lock resumes before the window list goes out.
    ASSERT_TRUE(phone->receiveCase<ControlMessage::WindowList>(testing::hostStartTimeout)) << host.errorOutput();
    const auto output = host.errorOutput();
    const auto line = output.find("[WindowLock] resumeAnchor=com.apple.Notes#");
    ASSERT_NE(line, std::string::npos) << output;
    EXPECT_NE(output.find("(source=explicit reqBid=com.apple.Notes reqWid=nil wasPaused=0)", line), std::string::npos)
        << output;
    EXPECT_EQ(host.signalAndWait(SIGTERM, 5s), 0) << host.errorOutput();
}

// Agent mode builds no host: with a configuration that does not exist it
// retries quietly and ends with 0 on SIGTERM.
TEST(HostProgramTest, AgentModeWaitsForItsConfigurationAndStopsOnSigterm) {
    testing::TemporaryFolder root;
    testing::HostProcess agent(root.path(), {"--seat-agent", "--agent-config", (root / "missing.json").string()});
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(agent.waitUntilBlocking(SIGTERM, 10s));
    EXPECT_FALSE(agent.waitForLine([](const std::string&) { return true; }, 500ms).has_value());
    EXPECT_EQ(agent.signalAndWait(SIGTERM, 10s), 0);
    EXPECT_EQ(agent.errorOutput().find("orvane://"), std::string::npos);
}

}  // namespace
}  // namespace orvane
