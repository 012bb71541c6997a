#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/desktop/DesktopScene.h"

// Reads a simulated desktop from JSON text and checks that it is coherent. A
// scene is outside input (a file a developer or test writes): every failure is
// a SceneError naming where it is, never a crash.
//
//   {
//     "hostPid": 4242,                         the host's own process
//     "accessibilityTrusted": true,            optional, default true
//     "screenRecordingAllowed": true,          optional, default true
//     "accessibilityWindowLookup": true,       optional, default true
//     "displays": [{ "id": 1, "name": "Built-in Display",
//                    "bounds": {"x": 0, "y": 0, "width": 1512, "height": 982},
//                    "mode": {"pixelWidth": 3024, "pixelHeight": 1964, "refreshRate": 120},
//                    "main": true, "online": true, "mirrorOf": 0, "background": "#1E2A44" }],
//     "apps": [{ "pid": 501, "bundleID": "com.apple.Safari", "name": "Safari",
//                "activationPolicy": "regular", "terminated": false,
//                "accessibility": {"applies": true, "delayMs": 0} }],
//     "windows": [{ "number": 101, "owner": 501, "layer": 0, "alpha": 1,
//                   "bounds": {...}, "title": "Start Page", "onScreen": true,
//                   "minimised": false, "color": "#3A7BD5" }],   front to back
//     "dock": { "list": true, "listWidth": 1000, "listHeight": 70,
//               "pinned": {"x": 0, "y": 2000, "width": 1000, "height": 70} }
//   }
//
// An app's "accessibility" may also hold "minSize" and "maxSize" ({"width",
// "height"}), "refusesSize", "refusesPosition", "moveBackMs",
// "fullScreenExitSteps", "closesOnCloseButton", "closesOnCommandW",
// "minimisesOnCommandM", "typesIntoFocusedField" and "listsWindows"
// (AccessibilityBehaviour).
//
// "pointer" and "audio" (the pointer with its cursor, the audio output
// devices) are read as DesktopSceneDevicesLoader.h describes; the apps' trees,
// spaces, installed apps and prompts as DesktopSceneAppsLoader.h does.
//
// "main", "online", "mirrorOf", "background", "bundleID", "name",
// "activationPolicy", "terminated", "accessibility", "layer", "alpha", "title",
// "onScreen", "minimised", "color", "dock" and each of its members are
// optional. A display mode's size in points is the display's bounds; a scene
// display offers its current mode alone.
namespace orvane {

enum class SceneErrorKind {
    malformedJson,     // not JSON, or nested too deep
    invalidField,      // a field missing, null or of the wrong type
    invalidValue,      // a value out of its range
    duplicateID,       // two displays, apps or windows share an identifier
    unknownReference,  // a window's owner or a display's mirror primary does not exist
    tooLarge,          // over the size limits below
};

struct SceneError {
    SceneErrorKind kind = SceneErrorKind::invalidField;
    std::string where;  // "displays[1].mode.pixelWidth"; empty for the whole text
    std::string detail;
    friend bool operator==(const SceneError&, const SceneError&) = default;
};

std::string_view toString(SceneErrorKind kind);
// "scene: displays[1].mode: pixelWidth: ..." for logs and test output.
std::string message(const SceneError& error);

struct SceneLimits {
    static constexpr size_t maxTextBytes = 4 * 1024 * 1024;
    static constexpr size_t maxDisplays = 32;
    static constexpr size_t maxApps = 1024;
    static constexpr size_t maxWindows = 4096;
    static constexpr double maxCoordinate = 1'000'000;  // |x|, |y| in points
    static constexpr double maxExtent = 100'000;        // width, height in points
    static constexpr int64_t maxPixels = 32'768;        // a mode's pixel width or height
    static constexpr double maxRefreshRateHz = 1'000;
    static constexpr size_t maxModes = 256;  // modes a display offers
};

std::expected<DesktopScene, SceneError> loadDesktopScene(std::string_view jsonText);

// The coherence checks of loadDesktopScene for a scene built in code: identifiers
// unique and positive, exactly one main display among the online ones, owners
// and mirror primaries present, every value finite and in range.
std::expected<void, SceneError> validateDesktopScene(const DesktopScene& scene);

}  // namespace orvane
