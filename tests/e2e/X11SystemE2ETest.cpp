// orvane-host --desktop x11 with the system around it: the X server that
// goes away ends the host with one line and a failure status, and a
// PulseAudio server's sound reaches a streaming phone while the host keeps
// the real speakers muted.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include <fmt/format.h>

#include "core/control/ControlMessage.h"
#include "core/wire/AudioFramePacket.h"
#include "tests/e2e/TestClient.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/e2e/support/PairedPhone.h"
#include "tests/platform/desktop/support/PulseServer.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The lines of `text` at the error level of the log.
std::vector<std::string> errorLines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" error [") != std::string::npos) found.push_back(line);
    }
    return found;
}

TEST(X11SystemE2ETest, AnXServerKilledUnderTheHostEndsItWithOneLineAndStatusOne) {
    auto x = testing::XvfbSession::start();
    if (!x) GTEST_SKIP() << x.error();
    testing::TemporaryFolder root;
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    auto arguments = testing::HostProcess::testArguments(ports);
    arguments.insert(arguments.end(), {"--desktop", "x11"});
    testing::HostProcess host(root.path(), arguments, {"DISPLAY=" + (*x)->display()});
    ASSERT_TRUE(host.started());
    ASSERT_FALSE(testing::printedPairingLink(host, testing::hostStartTimeout).empty()) << host.errorOutput();
    // No PulseAudio server here: no device at all, nothing simulated.
    if (!std::getenv("PULSE_SERVER")) {
        EXPECT_NE(host.errorOutput().find("audio output through no audio device"), std::string::npos)
            << host.errorOutput();
    }
    const auto before = errorLines(host.errorOutput()).size();

    const auto killed = std::chrono::steady_clock::now();
    (*x)->killServer();
    EXPECT_EQ(host.waitForExit(5s), 1) << host.errorOutput();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    std::printf("the host ended %lld ms after its X server\n", static_cast<long long>(took.count()));

    const auto errors = errorLines(host.errorOutput());
    ASSERT_EQ(errors.size(), before + 1) << host.errorOutput();
    EXPECT_NE(errors.back().find("lost the X display \"" + (*x)->display() + "\""), std::string::npos) << errors.back();
}

// The frequency (Hz, on a 10 Hz grid from 100 Hz to 8 kHz) where the mono
// signal's spectrum peaks, by a Goertzel filter per frequency.
double spectrumPeakHz(const std::vector<float>& samples, double rate) {
    double bestHz = 0, bestPower = -1;
    for (double hz = 100; hz <= 8000; hz += 10) {
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / rate);
        double previous = 0, beforePrevious = 0;
        for (const float sample : samples) {
            const double current = sample + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = current;
        }
        const double power =
            previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
        if (power > bestPower) {
            bestPower = power;
            bestHz = hz;
        }
    }
    return bestHz;
}

// What ffmpeg decodes from the PCM file: mono 32-bit floats at `rate`.
std::vector<float> decodedMono(const std::filesystem::path& pcm, int rate, int channels) {
    const auto decoded = pcm.parent_path() / "decoded.f32";
    const std::string command =
        fmt::format("ffmpeg -loglevel error -y -f s16le -ar {} -ac {} -i '{}' -ac 1 -f f32le '{}' </dev/null", rate,
                    channels, pcm.string(), decoded.string());
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(decoded, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TEST(X11SystemE2ETest, APhoneHearsTheSinksSineWhileTheHostMutesTheSinkAndRestoresIt) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    test::PulseServer pulse;
    if (auto failure = pulse.start(); !failure.empty()) GTEST_SKIP() << failure;
    auto x = testing::XvfbSession::start();
    if (!x) GTEST_SKIP() << x.error();
    // A 1 kHz sine playing on the server's default (null) sink.
    ASSERT_NE(
        pulse.pactl("load-module module-sine sink=" + std::string(test::PulseServer::sinkName) + " frequency=1000"), "")
        << "module-sine";
    ASSERT_FALSE(pulse.sinkMuted());

    testing::TemporaryFolder root;
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    auto arguments = testing::HostProcess::testArguments(ports);
    arguments.insert(arguments.end(), {"--desktop", "x11"});
    testing::HostProcess host(root.path(), arguments,
                              {"DISPLAY=" + (*x)->display(), "PULSE_SERVER=" + pulse.address()});
    ASSERT_TRUE(host.started());
    const std::string link = testing::printedPairingLink(host, testing::hostStartTimeout);
    ASSERT_FALSE(link.empty()) << host.errorOutput();
    auto connected = e2e::connectPairedPhone(link, ports,
                                             {.deviceName = "Ana's iPad",
                                              .capabilities = {.deviceClass = ClientDeviceClass::iPad,
                                                               .screenWidthPx = 1280,
                                                               .screenHeightPx = 720,
                                                               .scaleFactor = 1,
                                                               .maxRefreshRate = 30,
                                                               .supportedCodecs = {VideoCodecType::h264High},
                                                               .supportsControlAEAD = true}});
    ASSERT_TRUE(connected) << connected.error() << host.errorOutput();
    StreamConfig config = connected->welcome.negotiatedConfig;
    config.mode = CaptureMode::physicalDisplay;
    config.codec = VideoCodecType::h264High;
    config.fps = 30;
    config.audioCodec = AudioCodecType::lpcm16;
    ASSERT_TRUE(connected->control.send(ControlMessage::StartStream{.config = config}));
    ASSERT_TRUE(connected->control.receiveCase<ControlMessage::HostStats>(testing::hostStartTimeout))
        << host.errorOutput();

    // 5 ms a packet: 400 packets are two seconds of sound.
    const auto received = connected->media.receive(*connected->control.sessionCrypto(), 0, 400, 0, 10s);
    ASSERT_GE(received.audio.size(), 400u) << host.errorOutput();
    EXPECT_TRUE(pulse.sinkMuted()) << "the speakers play on while their sound is streamed";
    const auto pcm = root / "received.s16le";
    {
        std::ofstream out(pcm, std::ios::binary);
        // The first half second may still fill the capture's buffers.
        for (size_t index = 100; index < received.audio.size(); ++index) {
            const auto packet = AudioFramePacket::deserialize(received.audio[index]);
            ASSERT_TRUE(packet);
            ASSERT_EQ(packet->header.codecRaw, 2) << "lpcm16";
            out.write(reinterpret_cast<const char*>(packet->data.data()),
                      static_cast<std::streamsize>(packet->data.size()));
        }
    }
    const auto mono = decodedMono(pcm, 48000, 2);
    ASSERT_GE(mono.size(), 48000u) << "ffmpeg decoded too little";
    double energy = 0;
    for (const float sample : mono) energy += static_cast<double>(sample) * sample;
    const double level = std::sqrt(energy / static_cast<double>(mono.size()));
    const double peakHz = spectrumPeakHz(mono, 48000);
    std::printf("received %zu audio packets; level %.3f, spectrum peak %.0f Hz\n", received.audio.size(), level,
                peakHz);
    EXPECT_GT(level, 0.05) << "near silence";
    EXPECT_NEAR(peakHz, 1000, 10);

    // The sound stops going to the phone: the speakers play again.
    ASSERT_TRUE(connected->control.send(ControlMessage::StopStream{}));
    EXPECT_TRUE(test::PulseServer::eventually([&] { return !pulse.sinkMuted(); })) << host.errorOutput();
    EXPECT_EQ(host.signalAndWait(SIGTERM, 10s), 0) << host.errorOutput();
}

}  // namespace
}  // namespace orvane
