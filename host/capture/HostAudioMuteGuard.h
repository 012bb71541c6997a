#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/api/HostAudioMuteGuardInterface.h"
#include "platform/desktop/AudioHardware.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/UserDefaults.h"

namespace orvane {

// Silences the Mac's default output device while any session streams audio,
// keeps it silent (a listener and two delayed re-checks undo a user's or
// another app's unmute), and gives the device its sound back when the last
// such session ends, with three delayed re-checks that finish a restore the
// device did not take at once.
//
// It mutes through the device's mute control, or, when the device has no
// usable mute, by setting its volume to 0 and keeping the old volume. A device
// that is already silent is left alone and never unmuted by the guard. Two
// settings survive a crash while muting: the device's unique ID and, for the
// volume fall-back, the old volume; the next construction restores that
// device and removes them.
//
// It decides nothing about sessions: the owner reports which stream audio.
// Every operation is synchronous and may be called from any thread; the
// audio calls of a mute or a restore run under the guard's lock, so sessions,
// the settings switch, the listener and the re-checks never interleave.
class HostAudioMuteGuard final : public HostAudioMuteGuardInterface,
                                 public std::enable_shared_from_this<HostAudioMuteGuard> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<AudioHardware> audio;
        std::shared_ptr<UserDefaults> defaults;
    };

    static constexpr std::string_view enabledKey = "OrvaneHost.muteLocalAudioWhileStreaming";
    static constexpr std::string_view recoveryUIDKey = "OrvaneHost.crashRecoveryMutedDeviceUID";
    static constexpr std::string_view recoveryVolumeKey = "OrvaneHost.crashRecoveryMutedDeviceVolume";
    // The name a device without a readable name goes by in the log lines.
    static constexpr std::string_view fallbackDeviceName = "Mac 输出设备";

    struct Tuning {
        // After a mute through the mute control: the listener's check again.
        static constexpr std::array<std::chrono::milliseconds, 2> muteRechecks = {std::chrono::milliseconds(800),
                                                                                  std::chrono::milliseconds(2500)};
        // After a restore: is the device really back?
        static constexpr std::array<std::chrono::milliseconds, 3> restoreRechecks = {
            std::chrono::milliseconds(220), std::chrono::milliseconds(700), std::chrono::milliseconds(1600)};
        // A volume at or below this counts as silent.
        static constexpr float silentVolume = 0.001f;
    };

    // Reads the switch (writing true when absent) and restores a device left
    // muted by an earlier run.
    static std::shared_ptr<HostAudioMuteGuard> create(Parts parts);
    HostAudioMuteGuard(Passkey, Parts parts);
    // Restores, as restoreImmediately() does.
    ~HostAudioMuteGuard() override;

    HostAudioMuteGuard(const HostAudioMuteGuard&) = delete;
    HostAudioMuteGuard& operator=(const HostAudioMuteGuard&) = delete;

    // Stores the switch, then applies it: on mutes at once when a session
    // streams, off restores at once (the sessions are kept).
    void setEnabled(bool enabled);
    void setStreamingAudioActive(bool active, std::string_view sessionID) override;
    void restoreImmediately() override;

    bool isAutoMuteEnabled() const;
    bool isCurrentlyMuting() const;

    // Told true when the guard starts muting and false when it restores; on
    // the caller's thread, after the lock.
    void setOnMuteStateChanged(std::function<void(bool muting)> callback);
    // One Chinese line per mute or restore; on the caller's thread, after the lock.
    void setOnLog(std::function<void(const std::string&)> callback);

  private:
    // What a step leaves to do once the lock is released.
    struct Effects {
        std::optional<std::pair<AudioDeviceID, AudioListenerID>> listenerToRemove{};
        std::optional<std::string> logLine{};
        std::optional<bool> muteStateChanged{};
        std::vector<std::pair<std::chrono::milliseconds, SerialQueue::Task>> delayed{};
    };

    void recoverFromCrash();
    void muteLocked(Effects& effects);
    void restoreLocked(Effects& effects);
    void registerListenerLocked(AudioDeviceID device, Effects& effects);
    void reassertMute(uint64_t generation, AudioDeviceID device);
    void recheckRestore(uint64_t generation, std::optional<std::string> uid, AudioDeviceID device,
                        std::optional<float> volume);
    void finish(Effects effects);
    std::optional<AudioDeviceID> deviceWithUID(const std::string& uid) const;
    std::string nameOf(AudioDeviceID device) const;
    void removeRecoveryKeys();

    const std::shared_ptr<AudioHardware> audio_;
    const std::shared_ptr<UserDefaults> defaults_;
    const std::shared_ptr<SerialQueue> listenerQueue_;
    const std::shared_ptr<SerialQueue> recheckQueue_;

    mutable std::mutex lock_;
    // Everything below is guarded by lock_.
    bool autoMuteEnabled_ = true;
    std::set<std::string, std::less<>> activeSessionIDs_;
    uint64_t muteGeneration_ = 0;
    std::optional<AudioDeviceID> mutedDeviceID_;
    std::optional<std::string> mutedDeviceUID_;
    bool usedVolumeFallback_ = false;
    float savedVolumeScalar_ = 1.0f;
    std::optional<AudioListenerID> muteListener_;
    std::optional<AudioDeviceID> muteListenerDeviceID_;
    std::function<void(bool)> onMuteStateChanged_;
    std::function<void(const std::string&)> onLog_;
};

}  // namespace orvane
