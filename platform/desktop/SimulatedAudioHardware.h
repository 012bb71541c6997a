#pragma once

#include <memory>

#include "platform/desktop/AudioHardware.h"
#include "platform/desktop/DesktopModel.h"

namespace orvane {

// The audio hardware of the simulated desktop: its devices come from the
// scene, and tests change them as a user would through the model.
class SimulatedAudioHardware final : public AudioHardware {
  public:
    explicit SimulatedAudioHardware(std::shared_ptr<DesktopModel> model);

    std::expected<AudioDeviceID, AudioHardwareError> defaultOutputDevice() const override;
    std::expected<std::vector<AudioDeviceID>, AudioHardwareError> devices() const override;
    std::expected<std::string, AudioHardwareError> deviceName(AudioDeviceID device) const override;
    std::expected<std::string, AudioHardwareError> deviceUID(AudioDeviceID device) const override;
    bool hasProperty(AudioDeviceID device, AudioProperty property, AudioElement element) const override;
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

  private:
    // The element of a live device, or the error a call naming it gets.
    std::expected<SceneAudioElement, AudioHardwareError> element(AudioDeviceID device, AudioElement element) const;

    std::shared_ptr<DesktopModel> model_;
};

}  // namespace orvane
