#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/CursorImage.h"
#include "platform/desktop/Geometry.h"

// The input and output devices of a simulated desktop: the pointer with its
// cursor, and the audio output devices. Part of DesktopScene; plain values.
namespace orvane {

struct ScenePointer {
    Point location{};  // global points
    // The cursor the system shows; none: there is no current system cursor.
    std::optional<SystemCursor> cursor = builtInCursor(CursorShape::arrow);
    friend bool operator==(const ScenePointer&, const ScenePointer&) = default;
};

// One element of an output device: which of the two controls it has, whether
// each can be set, and their values.
struct SceneAudioElement {
    std::optional<uint32_t> mute{};  // none: no mute control; nonzero: muted
    bool muteSettable = true;
    std::optional<float> volume{};  // none: no volume control; 0 … 1
    bool volumeSettable = true;
    friend bool operator==(const SceneAudioElement&, const SceneAudioElement&) = default;
};

struct SceneAudioDevice {
    uint32_t deviceID = 0;
    std::optional<std::string> uid{};  // none: the unique ID cannot be read
    std::optional<std::string> name{};
    std::array<SceneAudioElement, 3> elements{};  // main, channel 1, channel 2
    friend bool operator==(const SceneAudioDevice&, const SceneAudioDevice&) = default;
};

struct SceneAudio {
    uint32_t defaultOutputDeviceID = 0;  // 0: no default output
    std::vector<SceneAudioDevice> devices{};
    friend bool operator==(const SceneAudio&, const SceneAudio&) = default;
};

}  // namespace orvane
