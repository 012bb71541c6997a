#include "platform/desktop/PulseAudioCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/desktop/support/PulseServer.h"

namespace orvane {
namespace {

// What a capture delivered, gathered from its thread.
struct Heard {
    std::mutex mutex;
    std::vector<float> samples;

    PulseAudioCapture::OnSamples sink() {
        return [this](std::span<const float> block) {
            std::lock_guard guard(mutex);
            samples.insert(samples.end(), block.begin(), block.end());
        };
    }
    size_t size() {
        std::lock_guard guard(mutex);
        return samples.size();
    }
    // The root mean square of the newest `count` samples.
    double recentLevel(size_t count) {
        std::lock_guard guard(mutex);
        count = std::min(count, samples.size());
        double energy = 0;
        for (size_t at = samples.size() - count; at < samples.size(); ++at) energy += samples[at] * samples[at];
        return count == 0 ? 0 : std::sqrt(energy / static_cast<double>(count));
    }
};

class PulseAudioCaptureNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto reason = server.start();
        if (!reason.empty()) GTEST_SKIP() << "no PulseAudio server for this test: " << reason;
    }

    test::PulseServer server;
    ThreadRuntime runtime;
};

// Muting the sink silences its monitor; the capture hears the streams
// themselves, so the sound goes on while the speakers are muted, and a
// stream that starts after the capture joins the mix.
TEST_F(PulseAudioCaptureNetTest, AStreamPlayingOnTheMutedDefaultSinkIsHeardAtTheAskedFormat) {
    Heard heard;
    server.pactl(std::string("set-sink-mute ") + test::PulseServer::sinkName + " 1");
    auto capture = PulseAudioCapture::start(runtime, {.server = {.server = server.address()}}, heard.sink());
    ASSERT_TRUE(capture.has_value()) << capture.error();
    EXPECT_EQ((*capture)->sinkName(), test::PulseServer::sinkName);
    ASSERT_NE(
        server.pactl(std::string("load-module module-sine sink=") + test::PulseServer::sinkName + " frequency=1000"),
        "");
    // 50 ms of stereo at 48 kHz.
    EXPECT_TRUE(test::PulseServer::eventually([&] { return heard.recentLevel(4800) > 0.05; }));
    EXPECT_TRUE(server.sinkMuted());
    EXPECT_EQ(heard.size() % 2, 0u) << "whole stereo frames";
}

TEST_F(PulseAudioCaptureNetTest, WithoutAServerNothingStartsAndTheReasonIsGiven) {
    Heard heard;
    auto capture =
        PulseAudioCapture::start(runtime, {.server = {.server = server.address() + "-absent"}}, heard.sink());
    ASSERT_FALSE(capture.has_value());
    EXPECT_NE(capture.error().find("PulseAudio"), std::string::npos) << capture.error();
}

}  // namespace
}  // namespace orvane
