#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/desktop/AudioHardware.h"
#include "platform/desktop/DesktopSceneDevices.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The simulated desktop's audio output devices: their controls, the default
// output and the mute listeners. The host's side (reads, writes, listeners)
// fails as the platform's calls would; the user's side, for tests, changes a
// control whether or not the host could, and fires the mute listeners.
//
// It shares nothing with the rest of the desktop, so it keeps its own mutex.
// Listener calls are made outside it, as tasks of each listener's queue.
// Every member may be called from any thread.
class DesktopAudioDevices {
  public:
    explicit DesktopAudioDevices(SceneAudio audio);

    DesktopAudioDevices(const DesktopAudioDevices&) = delete;
    DesktopAudioDevices& operator=(const DesktopAudioDevices&) = delete;

    SceneAudio snapshot() const;

    // ---- the host's side -----------------------------------------------------------------------
    uint32_t defaultOutputDeviceID() const;
    std::vector<uint32_t> deviceIDs() const;
    std::optional<SceneAudioDevice> device(uint32_t deviceID) const;
    std::expected<void, AudioHardwareError> writeMute(uint32_t deviceID, AudioElement element, uint32_t muted);
    std::expected<void, AudioHardwareError> writeVolume(uint32_t deviceID, AudioElement element, float volume);
    std::expected<AudioListenerID, AudioHardwareError> addMuteListener(uint32_t deviceID,
                                                                       std::shared_ptr<SerialQueue> queue,
                                                                       AudioHardware::MuteListener listener);
    std::expected<void, AudioHardwareError> removeMuteListener(uint32_t deviceID, AudioListenerID listener);
    size_t muteListenerCount(uint32_t deviceID) const;

    // ---- the user's side -----------------------------------------------------------------------
    void userSetMute(uint32_t deviceID, AudioElement element, bool muted);
    void userSetVolume(uint32_t deviceID, AudioElement element, float volume);
    void setDefaultOutputDevice(uint32_t deviceID);  // 0: none
    void addDevice(SceneAudioDevice device);
    // Unplugged: calls naming it fail with badDevice from now on.
    void removeDevice(uint32_t deviceID);

  private:
    struct Listener;

    SceneAudioDevice* deviceLocked(uint32_t deviceID);
    // Sets a mute value and returns the listener calls its change makes.
    std::vector<std::function<void()>> changeMuteLocked(SceneAudioDevice& device, AudioElement element, uint32_t muted);

    mutable std::mutex mutex_;
    SceneAudio audio_;
    std::vector<std::shared_ptr<Listener>> listeners_;
    AudioListenerID lastListenerID_ = 0;
};

}  // namespace orvane
