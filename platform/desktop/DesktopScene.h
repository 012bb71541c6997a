#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// How an app answers accessibility writes and the keys it is sent: the
// window frames it applies at once, after a delay, or never (the write is
// accepted and nothing moves), the limits it keeps, the frames it takes
// back, and what its close button and keys do.
struct AccessibilityBehaviour {
    bool appliesChanges = true;
    std::chrono::milliseconds applyDelay{0};
    // A written size is clamped into these (each axis on its own).
    std::optional<Size> minSize{};
    std::optional<Size> maxSize{};
    // A written position is clamped into this rectangle (each axis on its
    // own): the app keeps its windows there.
    std::optional<Rect> originBounds{};
    // A refused write fails with cannotComplete and changes nothing.
    bool refusesSize = false;
    bool refusesPosition = false;
    // The app moves a window back to where it was before a write, this long
    // after the write landed.
    std::optional<std::chrono::milliseconds> moveBackAfter{};
    // Leaving full screen takes this many steps of 80 ms (0: at once).
    uint32_t fullScreenExitSteps = 0;
    bool closesOnCloseButton = true;
    bool closesOnCommandW = true;       // Cmd-W closes the front window
    bool minimisesOnCommandM = true;    // Cmd-M minimises it
    bool typesIntoFocusedField = true;  // typed text lands in the focused element's value
    // False: "AXWindows" reads as an empty list (the main and focused
    // window still answer).
    bool listsWindows = true;
    friend bool operator==(const AccessibilityBehaviour&, const AccessibilityBehaviour&) = default;
};

// A value of a scene element's attribute.
using SceneAttributeValue = std::variant<bool, int64_t, double, std::string, Point, Size>;

// One element of an app's accessibility tree beyond its windows: menu-bar
// items, menus and their entries (with their shortcut attributes, separators
// as untitled entries, submenus as children), the items of the extras menu
// bar, and the focused element's chain.
struct SceneElement {
    std::string role{};
    // Every other attribute by name ("AXTitle", "AXEnabled",
    // "AXMenuItemCmdChar", "AXIdentifier", "AXValue", …), in scene order.
    std::vector<std::pair<std::string, SceneAttributeValue>> attributes{};
    std::vector<std::string> settableAttributes{};
    std::vector<std::string> actions{};  // "AXPress", …
    std::vector<SceneElement> children{};
    // What pressing does besides succeeding: a new window of the app after
    // this long; none: nothing.
    std::optional<std::chrono::milliseconds> pressOpensWindowAfter{};
    friend bool operator==(const SceneElement&, const SceneElement&) = default;
};

struct SceneApp {
    int32_t pid = 0;
    std::string bundleID{};  // empty: the process has no bundle identifier
    std::string name{};      // the localized name; empty: none
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isTerminated = false;
    AccessibilityBehaviour accessibility{};
    std::string bundlePath{};  // where the app is installed; empty: unknown
    bool isHidden = false;     // hidden apps show no window
    // How long the app takes to answer an accessibility call; a call whose
    // time-out is shorter fails.
    std::chrono::milliseconds responseTime{0};
    std::optional<SceneElement> menuBar{};        // "AXMenuBar"
    std::optional<SceneElement> extrasMenuBar{};  // "AXExtrasMenuBar"
    // The focused element and its parents inside the app's front window,
    // outermost first: each is the parent of the next, the last one is
    // "AXFocusedUIElement". Empty: the window itself is focused.
    std::vector<SceneElement> focusPath{};
    uint32_t iconRGB = 0x808080;  // the flat colour of its simulated icon
    // An app kept in another stage-manager set (its windows off screen):
    // activating it makes it frontmost but shows none of its windows, until
    // it is opened again (untilOpened: its windows come on screen) or for good.
    enum class StaysBehind : uint8_t { never, untilOpened, always };
    StaysBehind staysBehind = StaysBehind::never;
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
    // The space (virtual desktop) the window is on; it shows only while its
    // space is the active one. 0: on every space (the Dock, menu-bar extras).
    uint32_t space = 1;
    // Keys of the window list the server leaves out for this window:
    // "number", "layer", "ownerPid", "ownerName", "name", "bounds", "alpha".
    std::vector<std::string> withheldKeys{};
    bool isFullScreen = false;
    std::string subrole = "AXStandardWindow";  // empty: unreadable
    bool hasCloseButton = true;
    bool hasMinimizeButton = true;
    bool hasFullScreenButton = true;
    // Actions besides "AXRaise": "AXClose" closes the window as its close
    // button does, "AXCancel" dismisses it (a dialog).
    std::vector<std::string> actions{};
    // The roles of the containers the close button sits in, outermost first
    // ("AXToolbar", "AXGroup", "AXTitleBar"); empty: it is the window's own
    // button, which "AXCloseButton" names. Inside containers only
    // "AXChildren" leads to it.
    std::vector<std::string> closeButtonContainers{};
    // "AXEnabled" of the close button; pressing a disabled one fails.
    bool closeButtonEnabled = true;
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

// An app installed on the desktop but not running: what the launcher and the
// workspace can start.
struct SceneInstalledApp {
    std::string bundleID{};
    std::string name{};
    std::string bundlePath{};
    // How long it takes from a launch to a running process with a window;
    // none: the launch never shows up.
    std::optional<std::chrono::milliseconds> launchTime = std::chrono::milliseconds(400);
    Rect firstWindowBounds{100, 100, 800, 600};
    // False: a launch gives a running process that never opens a window.
    bool opensWindow = true;
    friend bool operator==(const SceneInstalledApp&, const SceneInstalledApp&) = default;
};

// What the system answers when the host asks the user or the system for
// something.
struct ScenePrompts {
    bool accessibilityGranted = false;    // the accessibility trust prompt
    bool screenRecordingGranted = false;  // the screen-recording prompt
    bool urlsOpen = true;                 // whether a URL to open finds a handler
    // The Dock's private notification entry point: none when it is missing;
    // else the notification names the Dock takes (others answer -1).
    std::optional<std::vector<std::string>> dockNotifications{};
    bool pasteboardRefusesItems = false;  // writeItems is refused
    friend bool operator==(const ScenePrompts&, const ScenePrompts&) = default;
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
    uint32_t activeSpace = 1;
    // The window server gives no window list at all.
    bool windowListFails = false;
    // Whether the system offers virtual displays at all (a desktop that
    // cannot make one, as many X servers cannot).
    bool virtualDisplays = true;
    // The frontmost app; 0: the owner of the front normal window.
    int32_t frontmostPid = 0;
    std::vector<SceneInstalledApp> installedApps{};
    ScenePrompts prompts{};
    friend bool operator==(const DesktopScene&, const DesktopScene&) = default;
};

}  // namespace orvane
