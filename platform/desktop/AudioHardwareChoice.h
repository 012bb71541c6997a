#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop/AudioHardware.h"
#include "platform/desktop/PulseAudioHardware.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

struct AudioHardwareChoice {
    std::shared_ptr<AudioHardware> hardware;
    bool isPulseAudio = false;
};

// The audio hardware the host drives: a PulseAudio server when one answers
// (the desktop has real speakers to mute), else `fallback` (the simulated
// devices, or none on a real desktop), which `fallbackName` names in the log
// line saying which (tag "Audio"). The runtime must run on real time when a
// server may answer (see PulseAudioHardware).
AudioHardwareChoice chooseAudioHardware(Runtime& runtime, std::shared_ptr<AudioHardware> fallback,
                                        std::string_view fallbackName, PulseAudioOptions options = {});

}  // namespace orvane
