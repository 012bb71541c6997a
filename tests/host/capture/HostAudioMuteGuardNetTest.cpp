#include <gtest/gtest.h>

#include <string>

#include "host/capture/HostAudioMuteGuard.h"
#include "platform/desktop/PulseAudioHardware.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/desktop/support/PulseServer.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

// The guard on a real PulseAudio server: a private one with a null sink.
class HostAudioMuteGuardNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto reason = server.start();
        if (!reason.empty()) GTEST_SKIP() << "no PulseAudio server for this test: " << reason;
        auto connected = PulseAudioHardware::connect(runtime, {.server = server.address()});
        ASSERT_TRUE(connected.has_value()) << connected.error();
        audio = *connected;
        guard = HostAudioMuteGuard::create({runtime, audio, std::make_shared<UserDefaults>(folder / "defaults.json")});
        guard->setOnLog([this](const std::string& line) { logs.push_back(line); });
    }
    void setSinkMute(bool muted) {
        server.pactl(std::string("set-sink-mute ") + test::PulseServer::sinkName + (muted ? " 1" : " 0"));
    }

    test::PulseServer server;
    testing::TemporaryFolder folder;
    ThreadRuntime runtime;
    std::shared_ptr<PulseAudioHardware> audio;
    std::shared_ptr<HostAudioMuteGuard> guard;
    std::vector<std::string> logs;
};

TEST_F(HostAudioMuteGuardNetTest, TheSinkIsMutedWhileASessionStreamsAndAnUnmuteIsUndone) {
    ASSERT_FALSE(server.sinkMuted());
    guard->setStreamingAudioActive(true, "A");
    EXPECT_TRUE(server.sinkMuted());
    EXPECT_TRUE(guard->isCurrentlyMuting());

    setSinkMute(false);  // another app, or the user, unmutes while streaming
    EXPECT_TRUE(test::PulseServer::eventually([&] { return server.sinkMuted(); }));

    guard->setStreamingAudioActive(false, "A");
    EXPECT_FALSE(server.sinkMuted());
    EXPECT_EQ(logs, (std::vector<std::string>{
                        std::string("串流音频已独占输出：已自动静音本机「") + test::PulseServer::sinkDescription + "」",
                        std::string("串流已停止：已恢复本机「") + test::PulseServer::sinkDescription + "」发声"}));
}

TEST_F(HostAudioMuteGuardNetTest, ARestartAfterACrashUnmutesTheSinkFoundByItsName) {
    setSinkMute(true);
    auto defaults = std::make_shared<UserDefaults>(folder / "crashed.json");
    ASSERT_TRUE(defaults->setString(HostAudioMuteGuard::recoveryUIDKey, test::PulseServer::sinkName).has_value());
    auto restarted = HostAudioMuteGuard::create({runtime, audio, defaults});
    EXPECT_FALSE(server.sinkMuted());
    EXPECT_FALSE(defaults->stringValue(HostAudioMuteGuard::recoveryUIDKey).has_value());
}

}  // namespace
}  // namespace orvane
