#pragma once

#include <optional>

#include "platform/desktop/AudioHardware.h"

namespace orvane {

// Reading and writing an output device's mute and volume the way a device
// wants it: the main element first, then its channels. Each call either
// works or reports that it did not; nothing else is said of why.
struct AudioOutputControls {
    // The main element's mute when it has one that reads, else channel 1's;
    // none when neither reads.
    static std::optional<bool> readMute(const AudioHardware& audio, AudioDeviceID device);
    // The main element's mute when it can be set, else channels 1 and 2
    // where each can: true when any write worked.
    static bool writeMute(AudioHardware& audio, AudioDeviceID device, bool muted);
    static std::optional<float> readVolume(const AudioHardware& audio, AudioDeviceID device);
    // The volume is brought within 0 … 1 first (not a number counts as 0).
    static bool writeVolume(AudioHardware& audio, AudioDeviceID device, float volume);
};

}  // namespace orvane
