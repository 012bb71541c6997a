#include "platform/desktop/DesktopAudioDevices.h"

#include <gtest/gtest.h>

#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

SceneAudioDevice speaker(uint32_t id) {
    SceneAudioDevice device{.deviceID = id};
    device.elements[0] = {.mute = 0, .volume = 0.5F};
    device.elements[1] = {.mute = 0, .muteSettable = false};
    return device;
}

class DesktopAudioDevicesTest : public ::testing::Test {
  protected:
    VirtualRuntime runtime;
    DesktopAudioDevices audio{SceneAudio{.defaultOutputDeviceID = 7, .devices = {speaker(7), speaker(8)}}};
};

TEST_F(DesktopAudioDevicesTest, HostWritesFailAsThePlatformsDoAndLandInTheSnapshot) {
    EXPECT_EQ(audio.writeMute(9, AudioElement::main, 1).error(), AudioHardwareError::badDevice);
    EXPECT_EQ(audio.writeMute(7, AudioElement::channel2, 1).error(), AudioHardwareError::unknownProperty);
    EXPECT_EQ(audio.writeMute(7, AudioElement::channel1, 1).error(), AudioHardwareError::notWritable);
    ASSERT_TRUE(audio.writeMute(7, AudioElement::main, 1).has_value());
    ASSERT_TRUE(audio.writeVolume(8, AudioElement::main, 0.25F).has_value());

    const auto scene = audio.snapshot();
    EXPECT_EQ(scene.devices[0].elements[0].mute, 1U);
    EXPECT_EQ(scene.devices[1].elements[0].volume, 0.25F);
    EXPECT_EQ(audio.deviceIDs(), (std::vector<uint32_t>{7, 8}));
}

TEST_F(DesktopAudioDevicesTest, MuteListenersHearRealMainChangesOfTheirDeviceOnly) {
    auto queue = runtime.makeQueue("test.audio");
    std::vector<AudioDeviceID> heard;
    auto id = audio.addMuteListener(7, queue, [&heard](AudioDeviceID device) { heard.push_back(device); });
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(audio.muteListenerCount(7), 1U);

    audio.userSetMute(7, AudioElement::main, false);     // no change
    audio.userSetMute(7, AudioElement::channel1, true);  // not the main element
    audio.userSetMute(8, AudioElement::main, true);      // another device
    audio.userSetMute(7, AudioElement::main, true);
    runtime.runUntilIdle();
    EXPECT_EQ(heard, (std::vector<AudioDeviceID>{7}));

    ASSERT_TRUE(audio.removeMuteListener(7, *id).has_value());
    EXPECT_EQ(audio.removeMuteListener(7, *id).error(), AudioHardwareError::badDevice);
    audio.userSetMute(7, AudioElement::main, false);
    runtime.runUntilIdle();
    EXPECT_EQ(heard.size(), 1U);
}

TEST_F(DesktopAudioDevicesTest, UnpluggingTheDefaultDeviceLeavesNoDefault) {
    audio.removeDevice(7);
    EXPECT_EQ(audio.defaultOutputDeviceID(), 0U);
    EXPECT_FALSE(audio.device(7).has_value());
    EXPECT_EQ(audio.writeVolume(7, AudioElement::main, 1).error(), AudioHardwareError::badDevice);

    audio.addDevice(speaker(9));
    audio.setDefaultOutputDevice(9);
    EXPECT_EQ(audio.defaultOutputDeviceID(), 9U);
}

}  // namespace
}  // namespace orvane
