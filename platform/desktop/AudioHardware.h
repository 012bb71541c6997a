#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/SerialQueue.h"

namespace orvane {

// An audio device of the system; 0 names no device.
using AudioDeviceID = uint32_t;
// One registered listener, as its registration returned it.
using AudioListenerID = uint64_t;

// The parts of an output device that carry their own controls: the device as
// a whole and its first two channels. All in the output scope.
enum class AudioElement : uint8_t { main = 0, channel1 = 1, channel2 = 2 };

enum class AudioProperty : uint8_t {
    mute,          // 32-bit, nonzero = muted
    volumeScalar,  // 32-bit float, 0 … 1
};

enum class AudioHardwareError : uint8_t {
    badDevice,        // no device with this ID (any more)
    unknownProperty,  // the element has no such property
    notWritable,      // the property cannot be set
    unavailable,      // the audio service did not answer
};

std::string_view toString(AudioElement element);
std::string_view toString(AudioProperty property);
std::string_view message(AudioHardwareError error);

// The audio hardware as the host drives it: the default output device, the
// device list with names and persistent unique IDs, the mute and volume
// controls of each element, and a listener on the main element's mute. A
// call's failure is its error; nothing is thrown or logged here.
//
// Every member is synchronous and may be called from any thread; a listener
// runs as a task of the queue it was registered with, never inside a call.
class AudioHardware {
  public:
    using MuteListener = std::function<void(AudioDeviceID)>;

    virtual ~AudioHardware() = default;

    virtual std::expected<AudioDeviceID, AudioHardwareError> defaultOutputDevice() const = 0;
    virtual std::expected<std::vector<AudioDeviceID>, AudioHardwareError> devices() const = 0;
    virtual std::expected<std::string, AudioHardwareError> deviceName(AudioDeviceID device) const = 0;
    // Stable across restarts of the system and of the host.
    virtual std::expected<std::string, AudioHardwareError> deviceUID(AudioDeviceID device) const = 0;

    virtual bool hasProperty(AudioDeviceID device, AudioProperty property, AudioElement element) const = 0;
    virtual std::expected<bool, AudioHardwareError> isPropertySettable(AudioDeviceID device, AudioProperty property,
                                                                       AudioElement element) const = 0;

    virtual std::expected<uint32_t, AudioHardwareError> mute(AudioDeviceID device, AudioElement element) const = 0;
    virtual std::expected<void, AudioHardwareError> setMute(AudioDeviceID device, AudioElement element,
                                                            uint32_t muted) = 0;
    virtual std::expected<float, AudioHardwareError> volumeScalar(AudioDeviceID device, AudioElement element) const = 0;
    // The value must lie in 0 … 1.
    virtual std::expected<void, AudioHardwareError> setVolumeScalar(AudioDeviceID device, AudioElement element,
                                                                    float volume) = 0;

    // Calls `listener` on `queue` whenever the mute of the device's main
    // element changes, whoever changed it. The returned ID removes exactly
    // this listener.
    virtual std::expected<AudioListenerID, AudioHardwareError> addMuteListener(AudioDeviceID device,
                                                                               std::shared_ptr<SerialQueue> queue,
                                                                               MuteListener listener) = 0;
    // Once it returns the listener is never started again, including for
    // changes already queued. Fails with badDevice for an unknown listener.
    virtual std::expected<void, AudioHardwareError> removeMuteListener(AudioDeviceID device,
                                                                       AudioListenerID listener) = 0;
};

// A desktop without audio hardware to drive: no device at all, so there is
// nothing to list, mute or listen to (every call fails with unavailable).
class MissingAudioHardware final : public AudioHardware {
  public:
    std::expected<AudioDeviceID, AudioHardwareError> defaultOutputDevice() const override;
    std::expected<std::vector<AudioDeviceID>, AudioHardwareError> devices() const override;
    std::expected<std::string, AudioHardwareError> deviceName(AudioDeviceID device) const override;
    std::expected<std::string, AudioHardwareError> deviceUID(AudioDeviceID device) const override;
    bool hasProperty(AudioDeviceID, AudioProperty, AudioElement) const override { return false; }
    std::expected<bool, AudioHardwareError> isPropertySettable(AudioDeviceID device, AudioProperty property,
                                                               AudioElement element) const override;
    std::expected<uint32_t, AudioHardwareError> mute(AudioDeviceID device, AudioElement element) const override;
    std::expected<void, AudioHardwareError> setMute(AudioDeviceID device, AudioElement element,
                                                    uint32_t muted) override;
    std::expected<float, AudioHardwareError> volumeScalar(AudioDeviceID device, AudioElement element) const override;
    std::expected<void, AudioHardwareError> setVolumeScalar(AudioDeviceID device, AudioElement element,
                                                            float volume) override;
    std::expected<AudioListenerID, AudioHardwareError> addMuteListener(AudioDeviceID device,
                                                                       std::shared_ptr<SerialQueue> queue,
                                                                       MuteListener listener) override;
    std::expected<void, AudioHardwareError> removeMuteListener(AudioDeviceID device, AudioListenerID listener) override;
};

}  // namespace orvane
