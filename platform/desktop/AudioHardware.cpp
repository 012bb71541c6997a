#include "platform/desktop/AudioHardware.h"

namespace orvane {

std::string_view toString(AudioElement element) {
    switch (element) {
        case AudioElement::main: return "main";
        case AudioElement::channel1: return "channel1";
        case AudioElement::channel2: return "channel2";
    }
    return "main";
}

std::string_view toString(AudioProperty property) {
    switch (property) {
        case AudioProperty::mute: return "mute";
        case AudioProperty::volumeScalar: return "volumeScalar";
    }
    return "mute";
}

std::string_view message(AudioHardwareError error) {
    switch (error) {
        case AudioHardwareError::badDevice: return "no such audio device";
        case AudioHardwareError::unknownProperty: return "the audio device has no such property";
        case AudioHardwareError::notWritable: return "the audio property cannot be set";
        case AudioHardwareError::unavailable: return "the audio service did not answer";
    }
    return "audio error";
}

namespace {
constexpr auto none = AudioHardwareError::unavailable;
}  // namespace

std::expected<AudioDeviceID, AudioHardwareError> MissingAudioHardware::defaultOutputDevice() const {
    return std::unexpected(none);
}
std::expected<std::vector<AudioDeviceID>, AudioHardwareError> MissingAudioHardware::devices() const {
    return std::unexpected(none);
}
std::expected<std::string, AudioHardwareError> MissingAudioHardware::deviceName(AudioDeviceID) const {
    return std::unexpected(none);
}
std::expected<std::string, AudioHardwareError> MissingAudioHardware::deviceUID(AudioDeviceID) const {
    return std::unexpected(none);
}
std::expected<bool, AudioHardwareError> MissingAudioHardware::isPropertySettable(AudioDeviceID, AudioProperty,
                                                                                 AudioElement) const {
    return std::unexpected(none);
}
std::expected<uint32_t, AudioHardwareError> MissingAudioHardware::mute(AudioDeviceID, AudioElement) const {
    return std::unexpected(none);
}
std::expected<void, AudioHardwareError> MissingAudioHardware::setMute(AudioDeviceID, AudioElement, uint32_t) {
    return std::unexpected(none);
}
std::expected<float, AudioHardwareError> MissingAudioHardware::volumeScalar(AudioDeviceID, AudioElement) const {
    return std::unexpected(none);
}
std::expected<void, AudioHardwareError> MissingAudioHardware::setVolumeScalar(AudioDeviceID, AudioElement, float) {
    return std::unexpected(none);
}
std::expected<AudioListenerID, AudioHardwareError> MissingAudioHardware::addMuteListener(AudioDeviceID,
                                                                                         std::shared_ptr<SerialQueue>,
                                                                                         MuteListener) {
    return std::unexpected(none);
}
std::expected<void, AudioHardwareError> MissingAudioHardware::removeMuteListener(AudioDeviceID, AudioListenerID) {
    return std::unexpected(none);
}

}  // namespace orvane
