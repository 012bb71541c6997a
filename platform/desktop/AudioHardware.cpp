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

}  // namespace orvane
