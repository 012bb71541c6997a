#include "platform/desktop/PulseAudioHardware.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/desktop/AudioHardwareChoice.h"
#include "platform/desktop/SimulatedAudioHardware.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/desktop/support/PulseServer.h"

namespace orvane {
namespace {

class PulseAudioHardwareNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto reason = server.start();
        if (!reason.empty()) GTEST_SKIP() << "no PulseAudio server for this test: " << reason;
        auto connected = PulseAudioHardware::connect(runtime, {.server = server.address()});
        ASSERT_TRUE(connected.has_value()) << connected.error();
        audio = *connected;
    }

    test::PulseServer server;
    ThreadRuntime runtime;
    std::shared_ptr<PulseAudioHardware> audio;
};

TEST_F(PulseAudioHardwareNetTest, TheDefaultSinkIsTheOutputWithItsNameAsUIDAndItsDescriptionAsName) {
    auto device = audio->defaultOutputDevice();
    ASSERT_TRUE(device.has_value());
    ASSERT_NE(*device, 0u);
    EXPECT_EQ(audio->devices(), (std::vector<AudioDeviceID>{*device}));
    EXPECT_EQ(audio->deviceUID(*device), test::PulseServer::sinkName);
    EXPECT_EQ(audio->deviceName(*device), test::PulseServer::sinkDescription);
    EXPECT_TRUE(audio->hasProperty(*device, AudioProperty::mute, AudioElement::main));
    EXPECT_FALSE(audio->hasProperty(*device, AudioProperty::mute, AudioElement::channel1));
    EXPECT_EQ(audio->isPropertySettable(*device, AudioProperty::volumeScalar, AudioElement::main), true);
    EXPECT_EQ(audio->mute(*device + 50, AudioElement::main), std::unexpected(AudioHardwareError::badDevice));
    EXPECT_EQ(audio->mute(0, AudioElement::main), std::unexpected(AudioHardwareError::badDevice));
}

TEST_F(PulseAudioHardwareNetTest, MuteAndVolumeWritesReachTheServerAndItsChangesReachTheListener) {
    const AudioDeviceID device = audio->defaultOutputDevice().value_or(0);
    ASSERT_TRUE(audio->setMute(device, AudioElement::main, 1).has_value());
    EXPECT_TRUE(server.sinkMuted());
    EXPECT_EQ(audio->mute(device, AudioElement::main), 1u);

    ASSERT_TRUE(audio->setVolumeScalar(device, AudioElement::main, 0.5f).has_value());
    const auto volume = audio->volumeScalar(device, AudioElement::main);
    ASSERT_TRUE(volume.has_value());
    EXPECT_NEAR(*volume, 0.5f, 0.001f);
    EXPECT_NE(server.pactl(std::string("get-sink-volume ") + test::PulseServer::sinkName).find("50%"),
              std::string::npos);

    std::atomic<int> calls = 0;
    auto listener = audio->addMuteListener(device, runtime.makeQueue("test.listener"),
                                           [&](AudioDeviceID heard) { calls += heard == device ? 1 : 100; });
    ASSERT_TRUE(listener.has_value());
    server.pactl(std::string("set-sink-mute ") + test::PulseServer::sinkName + " 0");
    EXPECT_TRUE(test::PulseServer::eventually([&] { return calls == 1; }));

    // A volume change is no mute change.
    server.pactl(std::string("set-sink-volume ") + test::PulseServer::sinkName + " 30%");
    ASSERT_TRUE(audio->removeMuteListener(device, *listener).has_value());
    server.pactl(std::string("set-sink-mute ") + test::PulseServer::sinkName + " 1");
    EXPECT_TRUE(test::PulseServer::eventually([&] { return audio->mute(device, AudioElement::main) == 1u; }));
    EXPECT_EQ(calls, 1);
}

TEST_F(PulseAudioHardwareNetTest, TheHostTakesPulseAudioWhenItAnswersAndTheSimulatedDevicesOtherwise) {
    DesktopScene scene{
        .displays = {
            {.displayID = 1, .bounds = {0, 0, 1440, 900}, .mode = {1440, 900, 1440, 900, 60}, .isMain = true}}};
    std::shared_ptr<AudioHardware> fallback =
        std::make_shared<SimulatedAudioHardware>(DesktopModel::create(runtime, std::move(scene)));
    auto chosen = chooseAudioHardware(runtime, fallback, "the simulated devices", {.server = server.address()});
    EXPECT_TRUE(chosen.isPulseAudio);
    EXPECT_NE(chosen.hardware, fallback);

    auto absent =
        chooseAudioHardware(runtime, fallback, "the simulated devices", {.server = server.address() + "-absent"});
    EXPECT_FALSE(absent.isPulseAudio);
    EXPECT_EQ(absent.hardware, fallback);
}

}  // namespace
}  // namespace orvane
