#include "platform/desktop/SimulatedAudioHardware.h"

namespace orvane {

SimulatedAudioHardware::SimulatedAudioHardware(std::shared_ptr<DesktopModel> model) : model_(std::move(model)) {}

std::expected<AudioDeviceID, AudioHardwareError> SimulatedAudioHardware::defaultOutputDevice() const {
    return model_->audio().defaultOutputDeviceID();
}

std::expected<std::vector<AudioDeviceID>, AudioHardwareError> SimulatedAudioHardware::devices() const {
    return model_->audio().deviceIDs();
}

std::expected<std::string, AudioHardwareError> SimulatedAudioHardware::deviceName(AudioDeviceID device) const {
    auto found = model_->audio().device(device);
    if (!found) return std::unexpected(AudioHardwareError::badDevice);
    if (!found->name) return std::unexpected(AudioHardwareError::unknownProperty);
    return *found->name;
}

std::expected<std::string, AudioHardwareError> SimulatedAudioHardware::deviceUID(AudioDeviceID device) const {
    auto found = model_->audio().device(device);
    if (!found) return std::unexpected(AudioHardwareError::badDevice);
    if (!found->uid) return std::unexpected(AudioHardwareError::unknownProperty);
    return *found->uid;
}

std::expected<SceneAudioElement, AudioHardwareError> SimulatedAudioHardware::element(AudioDeviceID device,
                                                                                     AudioElement element) const {
    auto found = model_->audio().device(device);
    if (!found) return std::unexpected(AudioHardwareError::badDevice);
    return found->elements[static_cast<size_t>(element)];
}

bool SimulatedAudioHardware::hasProperty(AudioDeviceID device, AudioProperty property, AudioElement which) const {
    auto found = element(device, which);
    if (!found) return false;
    return property == AudioProperty::mute ? found->mute.has_value() : found->volume.has_value();
}

std::expected<bool, AudioHardwareError> SimulatedAudioHardware::isPropertySettable(AudioDeviceID device,
                                                                                   AudioProperty property,
                                                                                   AudioElement which) const {
    auto found = element(device, which);
    if (!found) return std::unexpected(found.error());
    if (property == AudioProperty::mute) {
        if (!found->mute) return std::unexpected(AudioHardwareError::unknownProperty);
        return found->muteSettable;
    }
    if (!found->volume) return std::unexpected(AudioHardwareError::unknownProperty);
    return found->volumeSettable;
}

std::expected<uint32_t, AudioHardwareError> SimulatedAudioHardware::mute(AudioDeviceID device,
                                                                         AudioElement which) const {
    auto found = element(device, which);
    if (!found) return std::unexpected(found.error());
    if (!found->mute) return std::unexpected(AudioHardwareError::unknownProperty);
    return *found->mute;
}

std::expected<void, AudioHardwareError> SimulatedAudioHardware::setMute(AudioDeviceID device, AudioElement which,
                                                                        uint32_t muted) {
    return model_->audio().writeMute(device, which, muted);
}

std::expected<float, AudioHardwareError> SimulatedAudioHardware::volumeScalar(AudioDeviceID device,
                                                                              AudioElement which) const {
    auto found = element(device, which);
    if (!found) return std::unexpected(found.error());
    if (!found->volume) return std::unexpected(AudioHardwareError::unknownProperty);
    return *found->volume;
}

std::expected<void, AudioHardwareError> SimulatedAudioHardware::setVolumeScalar(AudioDeviceID device,
                                                                                AudioElement which, float volume) {
    return model_->audio().writeVolume(device, which, volume);
}

std::expected<AudioListenerID, AudioHardwareError> SimulatedAudioHardware::addMuteListener(
    AudioDeviceID device, std::shared_ptr<SerialQueue> queue, MuteListener listener) {
    return model_->audio().addMuteListener(device, std::move(queue), std::move(listener));
}

std::expected<void, AudioHardwareError> SimulatedAudioHardware::removeMuteListener(AudioDeviceID device,
                                                                                   AudioListenerID listener) {
    return model_->audio().removeMuteListener(device, listener);
}

}  // namespace orvane
