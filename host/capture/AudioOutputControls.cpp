#include "host/capture/AudioOutputControls.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

bool settable(const AudioHardware& audio, AudioDeviceID device, AudioProperty property, AudioElement element) {
    if (!audio.hasProperty(device, property, element)) return false;
    auto answer = audio.isPropertySettable(device, property, element);
    return answer && *answer;
}

// Writes the main element when it can be set, else whichever channels can.
template <class Write>
bool writeElements(const AudioHardware& audio, AudioDeviceID device, AudioProperty property, Write&& write) {
    if (settable(audio, device, property, AudioElement::main) && write(AudioElement::main)) return true;
    bool any = false;
    for (auto channel : {AudioElement::channel1, AudioElement::channel2}) {
        if (settable(audio, device, property, channel) && write(channel)) any = true;
    }
    return any;
}

}  // namespace

std::optional<bool> AudioOutputControls::readMute(const AudioHardware& audio, AudioDeviceID device) {
    for (auto element : {AudioElement::main, AudioElement::channel1}) {
        if (!audio.hasProperty(device, AudioProperty::mute, element)) continue;
        if (auto value = audio.mute(device, element)) return *value != 0;
    }
    return std::nullopt;
}

bool AudioOutputControls::writeMute(AudioHardware& audio, AudioDeviceID device, bool muted) {
    return writeElements(audio, device, AudioProperty::mute, [&](AudioElement element) {
        return audio.setMute(device, element, muted ? 1 : 0).has_value();
    });
}

std::optional<float> AudioOutputControls::readVolume(const AudioHardware& audio, AudioDeviceID device) {
    for (auto element : {AudioElement::main, AudioElement::channel1}) {
        if (!audio.hasProperty(device, AudioProperty::volumeScalar, element)) continue;
        if (auto value = audio.volumeScalar(device, element)) return *value;
    }
    return std::nullopt;
}

bool AudioOutputControls::writeVolume(AudioHardware& audio, AudioDeviceID device, float volume) {
    const float clamped = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    return writeElements(audio, device, AudioProperty::volumeScalar, [&](AudioElement element) {
        return audio.setVolumeScalar(device, element, clamped).has_value();
    });
}

}  // namespace orvane
