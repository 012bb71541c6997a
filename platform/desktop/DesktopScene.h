#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/DesktopSceneDevices.h"
#include "platform/desktop/Geometry.h"

// The records of the simulated desktop: what a scene file describes and what
// DesktopModel keeps. Plain values; DesktopModel guards the live copy.
namespace orvane {

// How a running app presents itself: a regular app has a Dock icon and menu
// bar, an accessory app (a menu-bar extra, an agent) has windows but no Dock
// icon, a prohibited one never shows a window.
enum class ActivationPolicy : uint8_t { regular, accessory, prohibited };

std::string_view toString(ActivationPolicy policy);
std::optional<ActivationPolicy> activationPolicyFromString(std::string_view text);

// A display mode: its size in points, the pixels behind them and its refresh
// rate. A high-density mode has twice as many pixels as points on each axis.
struct DisplayMode {
    int64_t width = 0;  // points
    int64_t height = 0;
    int64_t pixelWidth = 0;
    int64_t pixelHeight = 0;
    double refreshRateHz = 60;
    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

struct SceneDisplay {
    uint32_t displayID = 0;
    std::string name{};
    Rect bounds{};  // global points
    DisplayMode mode{};
    bool isMain = false;
    bool isOnline = true;
    // The primary display of the mirror set this display belongs to; 0 when
    // it mirrors nothing. A mirrored display shows its primary's picture and
    // is not offered for capture on its own.
    uint32_t mirrorOf = 0;
    uint32_t backgroundRGB = 0x1E2A44;  // 0xRRGGBB, what shows where no window is
    // The modes the display offers, in order, duplicates allowed; empty: its
    // current mode alone.
    std::vector<DisplayMode> modes{};
    // Degrees the picture is turned, 0 or 90; at 90 the bounds are the mode's
    // size with width and height swapped.
    uint32_t rotation = 0;
    friend bool operator==(const SceneDisplay&, const SceneDisplay&) = default;
};

// How an app answers accessibility writes of a window's position and size:
// at once, after a delay, or never (the write is accepted and nothing moves).
struct AccessibilityBehaviour {
    bool appliesChanges = true;
    std::chrono::milliseconds applyDelay{0};
    friend bool operator==(const AccessibilityBehaviour&, const AccessibilityBehaviour&) = default;
};

struct SceneApp {
    int32_t pid = 0;
    std::string bundleID{};  // empty: the process has no bundle identifier
    std::string name{};      // the localized name; empty: none
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isTerminated = false;
    AccessibilityBehaviour accessibility{};
    friend bool operator==(const SceneApp&, const SceneApp&) = default;
};

struct SceneWindow {
    uint32_t number = 0;
    int32_t ownerPid = 0;
    // 0 is the normal window layer; system agents sit above it (the Dock at
    // 20); a negative layer is a desktop element (wallpaper, desktop icons).
    int32_t layer = 0;
    double alpha = 1;
    Rect bounds{};
    std::string title{};  // empty: untitled
    bool isOnScreen = true;
    bool isMinimised = false;
    uint32_t colorRGB = 0xC0C0C0;  // 0xRRGGBB, the window's content as captured
    friend bool operator==(const SceneWindow&, const SceneWindow&) = default;
};

// The display's night shift (blue-light reduction) as the system reports it.
struct NightShiftStatus {
    bool active = false;
    std::optional<float> strength{};  // none: the strength cannot be read
    friend bool operator==(const NightShiftStatus&, const NightShiftStatus&) = default;
};

// The system Dock's list of icons as the accessibility layer shows it. It
// sits centred at the bottom of the main display (of the display that one
// mirrors, when it mirrors one) unless pinned.
struct SceneDock {
    bool hasList = true;  // false: the Dock app's element has no children
    Size listSize{1000, 70};
    std::optional<Rect> pinnedFrame{};  // global points; stays put whatever the displays do
    friend bool operator==(const SceneDock&, const SceneDock&) = default;
};

struct DesktopScene {
    int32_t hostPid = 1;  // the process of the host itself
    bool accessibilityTrusted = true;
    bool screenRecordingAllowed = true;
    // Whether the accessibility layer can tell which window an element is.
    bool accessibilityWindowLookup = true;
    std::vector<SceneDisplay> displays{};
    std::vector<SceneApp> apps{};
    std::vector<SceneWindow> windows{};  // front to back
    // The pointer, the cursor and the audio output devices (DesktopSceneDevices.h).
    ScenePointer pointer{};
    SceneAudio audio{};
    // None: the system offers no night-shift status (read as inactive).
    std::optional<NightShiftStatus> nightShift{};
    SceneDock dock{};
    friend bool operator==(const DesktopScene&, const DesktopScene&) = default;
};

}  // namespace orvane
