// orvane-host as a whole program: start, pairing link, a TCP client, and a
// clean stop on SIGTERM.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/control/ControlMessage.h"
#include "core/control/HostEndpointRecord.h"
#include "tests/e2e/TestClient.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Start-up builds the graph and probes the encoders; under the sanitizers
// on a busy machine that takes a few seconds.
constexpr auto startTimeout = 60s;

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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

// The pairing link the host printed once it was ready. The first endpoint
// refresh follows the ready state at once; its link is let arrive too.
std::string printedLink(testing::HostProcess& host) {
    if (!host.waitForLine([](const std::string& line) { return line == "状态: 就绪 · 等待连接"; }, startTimeout)) {
        return {};
    }
    (void)host.waitForLine([](const std::string&) { return false; }, 1500ms);
    std::string link;
    for (const auto& line : host.lines()) {
        if (line.starts_with("orvane://pair?d=")) link = line;
    }
    return link;
}

TEST(HostProgramTest, ServesOnTheTestPortsAndStopsCleanlyOnSigterm) {
    testing::TemporaryFolder root;
    const testing::HostProcess::Ports ports{.control = testing::freeLoopbackPort(SOCK_STREAM),
                                            .media = testing::freeLoopbackPort(SOCK_DGRAM),
                                            .punch = testing::freeLoopbackPort(SOCK_DGRAM)};
    testing::HostProcess host(root.path(), ports);
    ASSERT_TRUE(host.started());

    const std::string link = printedLink(host);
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

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(host.signalAndWait(SIGTERM, 3s), 0) << host.errorOutput();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_TRUE(testing::loopbackPortIsFree(ports.control, SOCK_STREAM));
    EXPECT_TRUE(testing::loopbackPortIsFree(ports.media, SOCK_DGRAM));
    EXPECT_TRUE(testing::loopbackPortIsFree(ports.punch, SOCK_DGRAM));

    const std::string log = readText(root / "state" / "OrvaneHost" / "host.log");
    EXPECT_NE(log.find("Orvane Host 已监听 TCP " + std::to_string(ports.control)), std::string::npos) << log;
    EXPECT_NE(log.find("Orvane Host 服务已停止。"), std::string::npos) << log;
    EXPECT_EQ(log.find(record->secretKeyBase64), std::string::npos);
    EXPECT_EQ(log.find("orvane://"), std::string::npos);
    EXPECT_EQ(testing::fileMode(root / "state" / "OrvaneHost" / "host.log") & 0777, 0600u);
}

TEST(HostProgramTest, APhoneFromThePrintedLinkIsWelcomedThenSealed) {
    testing::TemporaryFolder root;
    const testing::HostProcess::Ports ports{.control = testing::freeLoopbackPort(SOCK_STREAM),
                                            .media = testing::freeLoopbackPort(SOCK_DGRAM),
                                            .punch = testing::freeLoopbackPort(SOCK_DGRAM)};
    testing::HostProcess host(root.path(), ports);
    ASSERT_TRUE(host.started());
    const std::string link = printedLink(host);
    ASSERT_FALSE(link.empty()) << host.errorOutput();

    auto phone = e2e::TestClient::fromPairingLink(link, {.deviceName = "Ana's iPhone",
                                                         .capabilities = {.deviceClass = ClientDeviceClass::iPhone,
                                                                          .screenWidthPx = 1179,
                                                                          .screenHeightPx = 2556,
                                                                          .scaleFactor = 3,
                                                                          .maxRefreshRate = 120,
                                                                          .supportedCodecs = {VideoCodecType::h264High},
                                                                          .supportsControlAEAD = true}});
    ASSERT_TRUE(phone) << phone.error();
    ASSERT_TRUE(phone->connect(ports.control));
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ASSERT_TRUE(phone->sendHello(nowMs));
    const auto welcome = phone->receiveCase<ControlMessage::Welcome>(10s);
    ASSERT_TRUE(welcome) << host.errorOutput();
    EXPECT_EQ(welcome->negotiatedConfig.codec, VideoCodecType::h264High);
    EXPECT_TRUE(phone->sealedControl());
}

TEST(HostProgramTest, AgentModeSaysSoAndExitsOne) {
    testing::TemporaryFolder root;
    const std::string command =
        std::string(ORVANE_HOST_PROGRAM) + " --seat-agent --agent-config /nonexistent 2>&1; echo \"exit $?\"";
    const std::string output = commandOutput(command);
    EXPECT_TRUE(output.ends_with("exit 1\n")) << output;
    EXPECT_NE(output.find("/nonexistent"), std::string::npos) << output;
    EXPECT_EQ(output.find("orvane://"), std::string::npos);
}

}  // namespace
}  // namespace orvane
