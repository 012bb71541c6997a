#include "platform/desktop/SimulatedAudioHardware.h"

#include <gtest/gtest.h>

#include "platform/desktop/DesktopSceneLoader.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

constexpr std::string_view sceneJson = R"json({
  "hostPid": 1,
  "displays": [{"id": 1, "main": true, "bounds": {"x": 0, "y": 0, "width": 1440, "height": 900},
                "mode": {"pixelWidth": 2880, "pixelHeight": 1800}}],
  "pointer": {"x": 12, "y": 34, "cursor": "pointingHand"},
  "audio": {"defaultOutput": 41, "devices": [
    {"id": 41, "uid": "BuiltInSpeakerDevice", "name": "MacBook Pro 扬声器",
     "main": {"mute": false, "volume": 0.6}},
    {"id": 42, "uid": "HDMI-1", "name": "LG HDR 4K",
     "channel1": {"mute": false, "muteSettable": false, "volume": 0.5},
     "channel2": {"volume": 0.5, "volumeSettable": false}},
    {"id": 43}
  ]}
})json";

class SimulatedAudioHardwareTest : public ::testing::Test {
  protected:
    static DesktopScene scene() {
        auto loaded = loadDesktopScene(sceneJson);
        EXPECT_TRUE(loaded.has_value()) << message(loaded.error());
        return std::move(*loaded);
    }

    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, scene());
    AudioHardware& audio = *desktop.audioHardware;
};

TEST_F(SimulatedAudioHardwareTest, TheSceneGivesDevicesNamesUIDsAndThePointer) {
    EXPECT_EQ(audio.defaultOutputDevice(), AudioDeviceID{41});
    EXPECT_EQ(audio.devices(), (std::vector<AudioDeviceID>{41, 42, 43}));
    EXPECT_EQ(audio.deviceName(41), "MacBook Pro 扬声器");
    EXPECT_EQ(audio.deviceUID(42), "HDMI-1");
    EXPECT_EQ(audio.deviceUID(43), std::unexpected(AudioHardwareError::unknownProperty));
    EXPECT_EQ(audio.deviceName(44), std::unexpected(AudioHardwareError::badDevice));
    EXPECT_EQ(desktop.model->pointerLocation(), (Point{12, 34}));
    EXPECT_EQ(desktop.model->currentCursor(), builtInCursor(CursorShape::pointingHand));
}

TEST_F(SimulatedAudioHardwareTest, EachElementHasItsOwnControlsAndWritesFailAsThePlatformsDo) {
    using enum AudioElement;
    using enum AudioProperty;
    EXPECT_TRUE(audio.hasProperty(41, mute, main));
    EXPECT_FALSE(audio.hasProperty(41, mute, channel1));
    EXPECT_FALSE(audio.hasProperty(42, mute, main));
    EXPECT_TRUE(audio.hasProperty(42, volumeScalar, channel2));
    EXPECT_FALSE(audio.hasProperty(99, mute, main));
    EXPECT_EQ(audio.isPropertySettable(42, mute, channel1), false);
    EXPECT_EQ(audio.isPropertySettable(42, volumeScalar, channel1), true);
    EXPECT_EQ(audio.isPropertySettable(42, mute, main), std::unexpected(AudioHardwareError::unknownProperty));

    EXPECT_TRUE(audio.setMute(41, main, 1).has_value());
    EXPECT_EQ(audio.mute(41, main), 1u);
    EXPECT_EQ(audio.setMute(42, channel1, 1), std::unexpected(AudioHardwareError::notWritable));
    EXPECT_EQ(audio.setMute(42, main, 1), std::unexpected(AudioHardwareError::unknownProperty));
    EXPECT_EQ(audio.setMute(99, main, 1), std::unexpected(AudioHardwareError::badDevice));
    EXPECT_TRUE(audio.setVolumeScalar(42, channel1, 0.25f).has_value());
    EXPECT_EQ(audio.volumeScalar(42, channel1), 0.25f);
    EXPECT_EQ(audio.setVolumeScalar(42, channel2, 0), std::unexpected(AudioHardwareError::notWritable));

    desktop.model->removeAudioDevice(41);
    EXPECT_EQ(audio.defaultOutputDevice(), AudioDeviceID{0});
    EXPECT_EQ(audio.mute(41, main), std::unexpected(AudioHardwareError::badDevice));
}

TEST_F(SimulatedAudioHardwareTest, MuteListenersRunOnTheirQueueForRealChangesUntilRemoved) {
    std::vector<AudioDeviceID> heard;
    auto queue = runtime.makeQueue("test.listener");
    auto first = audio.addMuteListener(41, queue, [&](AudioDeviceID device) { heard.push_back(device); });
    auto second = audio.addMuteListener(41, queue, [&](AudioDeviceID device) { heard.push_back(device + 1000); });
    ASSERT_TRUE(first && second);
    EXPECT_EQ(desktop.model->audioMuteListenerCount(41), 2u);

    desktop.model->userSetAudioMute(41, AudioElement::main, true);
    EXPECT_TRUE(heard.empty());
    runtime.runUntilIdle();
    EXPECT_EQ(heard, (std::vector<AudioDeviceID>{41, 1041}));

    // No change, no call; the host's own writes count as changes too.
    heard.clear();
    desktop.model->userSetAudioMute(41, AudioElement::main, true);
    runtime.runUntilIdle();
    EXPECT_TRUE(heard.empty());
    ASSERT_TRUE(audio.setMute(41, AudioElement::main, 0).has_value());

    // Removal takes exactly that listener, also for a change already queued.
    ASSERT_TRUE(audio.removeMuteListener(41, *first).has_value());
    runtime.runUntilIdle();
    EXPECT_EQ(heard, (std::vector<AudioDeviceID>{1041}));
    EXPECT_EQ(audio.removeMuteListener(41, *first), std::unexpected(AudioHardwareError::badDevice));
    EXPECT_EQ(desktop.model->audioMuteListenerCount(41), 1u);

    EXPECT_EQ(audio.addMuteListener(42, queue, [](AudioDeviceID) {}),
              std::unexpected(AudioHardwareError::unknownProperty));
}

TEST(DesktopSceneDevicesTest, BadPointerAndAudioEntriesAreNamedErrors) {
    const std::string base = R"({"hostPid": 1, "displays": [{"id": 1, "main": true,
        "bounds": {"x": 0, "y": 0, "width": 100, "height": 100}, "mode": {"pixelWidth": 100, "pixelHeight": 100}}],)";
    struct Case {
        std::string tail;
        SceneErrorKind kind;
        std::string where;
    } cases[] = {
        {R"("pointer": {"cursor": "wait"}})", SceneErrorKind::invalidValue, "pointer.cursor"},
        {R"("pointer": {"x": 1e300}})", SceneErrorKind::invalidValue, "pointer"},
        {R"("audio": {"defaultOutput": 5}})", SceneErrorKind::unknownReference, "audio.defaultOutput"},
        {R"("audio": {"devices": [{"id": 0}]}})", SceneErrorKind::invalidValue, "audio.devices[0].id"},
        {R"("audio": {"devices": [{"id": 3}, {"id": 3}]}})", SceneErrorKind::duplicateID, "audio.devices[1].id"},
        {R"("audio": {"devices": [{"id": 3, "main": {"volume": 1.5}}]}})", SceneErrorKind::invalidValue,
         "audio.devices[0].main.volume"},
        {R"("audio": {"devices": [{"id": 3, "main": {"mute": 1}}]}})", SceneErrorKind::invalidField,
         "audio.devices[0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        auto scene = loadDesktopScene(base + c.tail);
        ASSERT_FALSE(scene.has_value());
        EXPECT_EQ(scene.error().kind, c.kind);
        EXPECT_EQ(scene.error().where, c.where);
    }
    auto noCursor = loadDesktopScene(base + R"("pointer": {"cursor": null}})");
    ASSERT_TRUE(noCursor.has_value());
    EXPECT_FALSE(noCursor->pointer.cursor.has_value());
}

}  // namespace
}  // namespace orvane
