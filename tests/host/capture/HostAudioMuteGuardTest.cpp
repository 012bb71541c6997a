#include "host/capture/HostAudioMuteGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace host_audio_mute_guard_test {
namespace {

using namespace std::chrono_literals;

constexpr AudioDeviceID speakers = 41, display = 42, headphones = 43;
constexpr const char* speakersName = "MacBook Pro 扬声器";

DesktopScene guardScene() {
    DesktopScene scene{.hostPid = 100};
    scene.displays = {
        {.displayID = 1, .bounds = {0, 0, 1440, 900}, .mode = {1440, 900, 2880, 1800, 60}, .isMain = true}};
    scene.audio.defaultOutputDeviceID = speakers;
    scene.audio.devices = {
        {.deviceID = speakers,
         .uid = "BuiltInSpeakerDevice",
         .name = speakersName,
         .elements = {{{.mute = 0, .volume = 0.5f}, {}, {}}}},
        // No mute anywhere: the volume is all there is.
        {.deviceID = display, .uid = "HDMI-1", .name = "LG HDR 4K", .elements = {{{.volume = 0.6f}, {}, {}}}},
        // Mute on the channels only, so no listener can be set on it.
        {.deviceID = headphones, .uid = "USB-Headphones", .elements = {{{.volume = 0.4f}, {.mute = 0}, {.mute = 0}}}},
    };
    return scene;
}

class HostAudioMuteGuardTest : public ::testing::Test {
  protected:
    std::shared_ptr<HostAudioMuteGuard> makeGuard() {
        auto guard = HostAudioMuteGuard::create({runtime, desktop.audioHardware, defaults});
        guard->setOnMuteStateChanged([this](bool muting) { states.push_back(muting); });
        guard->setOnLog([this](const std::string& line) { logs.push_back(line); });
        return guard;
    }
    std::optional<uint32_t> mute(AudioDeviceID device, AudioElement element = AudioElement::main) const {
        return desktop.model->audioDevice(device)->elements[static_cast<size_t>(element)].mute;
    }
    std::optional<float> volume(AudioDeviceID device) const {
        return desktop.model->audioDevice(device)->elements[0].volume;
    }
    // What a later run would read from the settings file.
    UserDefaults stored() const { return UserDefaults(defaults->file()); }
    // Advances virtual time to `at` since the test's start.
    void at(std::chrono::milliseconds when) {
        runtime.advance(when - std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()));
    }
    std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(runtime.clock().monotonicNs() - start); }

    VirtualRuntime runtime;
    const uint64_t start = runtime.clock().monotonicNs();
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, guardScene());
    testing::TemporaryFolder folder;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
    std::vector<bool> states;
    std::vector<std::string> logs;
};

TEST_F(HostAudioMuteGuardTest, TheFirstSessionMutesOnceAndTheLastOneToLeaveRestores) {
    auto guard = makeGuard();
    EXPECT_EQ(stored().boolValue(HostAudioMuteGuard::enabledKey), true);  // written when absent

    guard->setStreamingAudioActive(true, "A");
    guard->setStreamingAudioActive(true, "B");
    EXPECT_EQ(states, std::vector<bool>{true});
    EXPECT_EQ(mute(speakers), 1u);
    EXPECT_TRUE(guard->isCurrentlyMuting());
    EXPECT_EQ(stored().stringValue(HostAudioMuteGuard::recoveryUIDKey), "BuiltInSpeakerDevice");
    EXPECT_FALSE(stored().doubleValue(HostAudioMuteGuard::recoveryVolumeKey).has_value());

    guard->setStreamingAudioActive(false, "A");
    EXPECT_EQ(states, std::vector<bool>{true});
    EXPECT_EQ(mute(speakers), 1u);

    guard->setStreamingAudioActive(false, "B");
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    EXPECT_EQ(mute(speakers), 0u);
    EXPECT_FALSE(guard->isCurrentlyMuting());
    EXPECT_FALSE(stored().stringValue(HostAudioMuteGuard::recoveryUIDKey).has_value());
    EXPECT_EQ(logs, (std::vector<std::string>{"串流音频已独占输出：已自动静音本机「MacBook Pro 扬声器」",
                                              "串流已停止：已恢复本机「MacBook Pro 扬声器」发声"}));
    EXPECT_EQ(desktop.model->audioMuteListenerCount(speakers), 0u);

    // A session never added, with none left: nothing to restore.
    guard->setStreamingAudioActive(false, "C");
    EXPECT_EQ(states.size(), 2u);
}

TEST_F(HostAudioMuteGuardTest, TheListenerUndoesAUsersUnmuteWhileStreaming) {
    auto guard = makeGuard();
    guard->setStreamingAudioActive(true, "A");
    EXPECT_EQ(desktop.model->audioMuteListenerCount(speakers), 1u);
    desktop.model->userSetAudioMute(speakers, AudioElement::main, false);
    EXPECT_EQ(mute(speakers), 0u);
    runtime.runUntilIdle();  // the listener runs on its queue at once
    EXPECT_EQ(mute(speakers), 1u);
    EXPECT_EQ(states, std::vector<bool>{true});
}

TEST_F(HostAudioMuteGuardTest, TheMuteIsCheckedAgainAt800And2500Milliseconds) {
    desktop.model->setDefaultOutputDevice(headphones);
    auto guard = makeGuard();
    guard->setStreamingAudioActive(true, "A");
    ASSERT_EQ(mute(headphones, AudioElement::channel1), 1u);
    ASSERT_EQ(mute(headphones, AudioElement::channel2), 1u);
    EXPECT_EQ(logs, std::vector<std::string>{"串流音频已独占输出：已自动静音本机「Mac 输出设备」"});

    // No listener hears the channels, so only the re-checks undo an unmute.
    const struct {
        std::chrono::milliseconds unmute, before, recheck;
    } rechecks[] = {{100ms, 799ms, 800ms}, {1000ms, 2499ms, 2500ms}};
    for (const auto& r : rechecks) {
        at(r.unmute);
        desktop.model->userSetAudioMute(headphones, AudioElement::channel1, false);
        at(r.before);
        EXPECT_EQ(mute(headphones, AudioElement::channel1), 0u);
        at(r.recheck);
        EXPECT_EQ(mute(headphones, AudioElement::channel1), 1u) << r.recheck.count();
    }
    at(2600ms);
    desktop.model->userSetAudioMute(headphones, AudioElement::channel1, false);
    at(10'000ms);
    EXPECT_EQ(mute(headphones, AudioElement::channel1), 0u);
}

TEST_F(HostAudioMuteGuardTest, ARestoreIsCheckedAgainAt220And700And1600Milliseconds) {
    auto guard = makeGuard();
    guard->setStreamingAudioActive(true, "A");
    guard->setStreamingAudioActive(false, "A");
    ASSERT_EQ(mute(speakers), 0u);
    // A device that falls back to muted after the restore is unmuted again.
    const struct {
        std::chrono::milliseconds mute, before, recheck;
    } rechecks[] = {{100ms, 219ms, 220ms}, {300ms, 699ms, 700ms}, {1000ms, 1599ms, 1600ms}};
    for (const auto& r : rechecks) {
        at(r.mute);
        desktop.model->userSetAudioMute(speakers, AudioElement::main, true);
        at(r.before);
        EXPECT_EQ(mute(speakers), 1u);
        at(r.recheck);
        EXPECT_EQ(mute(speakers), 0u) << r.recheck.count();
    }
    at(1700ms);
    desktop.model->userSetAudioMute(speakers, AudioElement::main, true);
    at(10'000ms);
    EXPECT_EQ(mute(speakers), 1u);  // the user's own mute after the checks stands
}

TEST_F(HostAudioMuteGuardTest, ADeviceWithoutMuteIsSilencedByItsVolumeUnlessAlmostSilentAlready) {
    desktop.model->setDefaultOutputDevice(display);
    auto guard = makeGuard();
    guard->setStreamingAudioActive(true, "A");
    EXPECT_EQ(volume(display), 0.0f);
    ASSERT_TRUE(stored().doubleValue(HostAudioMuteGuard::recoveryVolumeKey).has_value());
    EXPECT_FLOAT_EQ(static_cast<float>(*stored().doubleValue(HostAudioMuteGuard::recoveryVolumeKey)), 0.6f);
    EXPECT_EQ(stored().stringValue(HostAudioMuteGuard::recoveryUIDKey), "HDMI-1");
    guard->setStreamingAudioActive(false, "A");
    EXPECT_EQ(volume(display), 0.6f);
    EXPECT_FALSE(stored().doubleValue(HostAudioMuteGuard::recoveryVolumeKey).has_value());
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    EXPECT_EQ(logs, (std::vector<std::string>{"串流音频已独占输出：已自动将本机「LG HDR 4K」音量置零",
                                              "串流已停止：已恢复本机「LG HDR 4K」音量"}));

    desktop.model->userSetAudioVolume(display, AudioElement::main, 0.0005f);
    guard->setStreamingAudioActive(true, "B");
    EXPECT_EQ(volume(display), 0.0005f);
    EXPECT_FALSE(guard->isCurrentlyMuting());
    EXPECT_EQ(states.size(), 2u);
    EXPECT_EQ(logs.size(), 2u);
}

TEST_F(HostAudioMuteGuardTest, AnAlreadyMutedDeviceIsNeitherTakenNorUnmuted) {
    desktop.model->userSetAudioMute(speakers, AudioElement::main, true);
    auto guard = makeGuard();
    guard->setStreamingAudioActive(true, "A");
    guard->setStreamingAudioActive(false, "A");
    EXPECT_EQ(mute(speakers), 1u);
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(logs.empty());
}

TEST_F(HostAudioMuteGuardTest, SwitchingOffWhileStreamingRestoresAndSwitchingOnAgainMutes) {
    auto guard = makeGuard();
    guard->setStreamingAudioActive(true, "A");
    guard->setEnabled(false);
    EXPECT_EQ(mute(speakers), 0u);
    EXPECT_FALSE(guard->isAutoMuteEnabled());
    EXPECT_EQ(stored().boolValue(HostAudioMuteGuard::enabledKey), false);
    guard->setEnabled(true);
    EXPECT_EQ(mute(speakers), 1u);
    EXPECT_EQ(states, (std::vector<bool>{true, false, true}));

    // Off at construction: a session streams with the speakers on.
    guard.reset();
    (void)defaults->setBool(HostAudioMuteGuard::enabledKey, false);
    states.clear();
    auto off = makeGuard();
    off->setStreamingAudioActive(true, "A");
    EXPECT_EQ(mute(speakers), 0u);
    EXPECT_TRUE(states.empty());
}

TEST_F(HostAudioMuteGuardTest, RestoreImmediatelyAndDestructionGiveTheSoundBack) {
    auto guard = makeGuard();
    guard->setStreamingAudioActive(true, "A");
    guard->setStreamingAudioActive(true, "B");
    guard->restoreImmediately();
    EXPECT_EQ(mute(speakers), 0u);
    EXPECT_EQ(states, (std::vector<bool>{true, false}));

    guard->setStreamingAudioActive(true, "C");
    EXPECT_EQ(mute(speakers), 1u);
    guard.reset();
    EXPECT_EQ(mute(speakers), 0u);
    runtime.advance(5s);  // re-checks of a guard that is gone do nothing
    EXPECT_EQ(mute(speakers), 0u);
}

TEST_F(HostAudioMuteGuardTest, TheNextConstructionRestoresTheDeviceACrashLeftMuted) {
    const struct {
        const char* name;
        std::string uid;
        std::optional<double> volume;
        uint32_t speakersMute;
        float displayVolume;
    } cases[] = {
        {"mute", "BuiltInSpeakerDevice", std::nullopt, 0, 0},
        {"volume", "HDMI-1", 0.6, 1, 0.6f},
        {"gone", "UnpluggedDevice", 0.6, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.model->userSetAudioMute(speakers, AudioElement::main, true);
        desktop.model->userSetAudioVolume(display, AudioElement::main, 0);
        (void)defaults->setString(HostAudioMuteGuard::recoveryUIDKey, c.uid);
        if (c.volume) (void)defaults->setDouble(HostAudioMuteGuard::recoveryVolumeKey, *c.volume);

        auto guard = makeGuard();
        EXPECT_EQ(mute(speakers), c.speakersMute);
        EXPECT_FLOAT_EQ(*volume(display), c.displayVolume);
        EXPECT_FALSE(stored().stringValue(HostAudioMuteGuard::recoveryUIDKey).has_value());
        EXPECT_FALSE(stored().doubleValue(HostAudioMuteGuard::recoveryVolumeKey).has_value());
        EXPECT_TRUE(states.empty());
    }
}

TEST_F(HostAudioMuteGuardTest, AFailedRecoveryKeepsTheKeysForTheNextLaunch) {
    // The device's mute cannot be set: the unmute fails.
    desktop.model->addAudioDevice(
        {.deviceID = 44, .uid = "Stuck", .elements = {{{.mute = 1, .muteSettable = false}, {}, {}}}});
    (void)defaults->setString(HostAudioMuteGuard::recoveryUIDKey, "Stuck");
    auto guard = makeGuard();
    EXPECT_EQ(stored().stringValue(HostAudioMuteGuard::recoveryUIDKey), "Stuck");
}

}  // namespace
}  // namespace host_audio_mute_guard_test
}  // namespace orvane
