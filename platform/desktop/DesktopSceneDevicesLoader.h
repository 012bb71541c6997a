#pragma once

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "platform/desktop/DesktopScene.h"
#include "platform/desktop/DesktopSceneLoader.h"

// The part of the scene loader that reads the pointer and the audio devices;
// used by DesktopSceneLoader.cpp only.
//
//   "pointer": {"x": 700, "y": 400, "cursor": "arrow"}
//        cursor: "arrow", "iBeam", "pointingHand", "crosshair", or null for
//        no current cursor; all three optional (the origin and the arrow)
//   "audio": {"defaultOutput": 41,
//             "devices": [{"id": 41, "uid": "BuiltInSpeakerDevice", "name": "MacBook Pro Speakers",
//                          "main": {"mute": false, "muteSettable": true,
//                                   "volume": 0.5, "volumeSettable": true},
//                          "channel1": {...}, "channel2": {...}}]}
//        an element without "mute" has no mute control, one without
//        "volume" no volume; "uid", "name" and the elements are optional
namespace orvane::scene_devices {

inline constexpr size_t maxAudioDevices = 64;
inline constexpr size_t maxAudioTextBytes = 256;  // a device's UID or name

std::expected<void, SceneError> decode(const nlohmann::json& root, DesktopScene& scene);
std::expected<void, SceneError> validate(const DesktopScene& scene);

}  // namespace orvane::scene_devices
