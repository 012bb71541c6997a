#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/control/FocusedElementState.h"
#include "core/control/StreamModel.h"
#include "host/api/AppCatalogInterface.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"

namespace orvane {

// One app with a window the client can see in the streamed region.
struct VisibleStreamApp {
    std::string bundleID;  // never empty
    std::string name;      // never empty
    int32_t pid = 0;
    friend bool operator==(const VisibleStreamApp&, const VisibleStreamApp&) = default;
};

// The rules behind the focus state the client is told: which apps it can
// see, which state stands for what the accessibility tree answered, and
// when a new state is worth a message. Pure; any thread.
struct FocusStatePolicy {
    // System surfaces whose windows never make an app visible: they float
    // over every app, so they would otherwise always be in front.
    static constexpr std::array<std::string_view, 11> focusExcludedBundleIDs = {"com.apple.WindowManager",
                                                                                "com.apple.dock",
                                                                                "com.apple.SystemUIServer",
                                                                                "com.apple.controlcenter",
                                                                                "com.apple.notificationcenterui",
                                                                                "com.apple.loginwindow",
                                                                                "com.apple.Spotlight",
                                                                                "com.apple.universalcontrol",
                                                                                "com.apple.screencaptureui",
                                                                                "com.apple.TextInputMenuAgent",
                                                                                "com.apple.TextInputSwitcher"};

    // Below this a viewport or a display is not a usable region (points).
    static constexpr double smallestRegionSide = 100;
    // A window smaller than this is a palette or a badge, not an app's face.
    static constexpr double smallestWindowWidth = 200;
    static constexpr double smallestWindowHeight = 160;
    // How much of a window must lie in the region on each axis.
    static constexpr double smallestOverlapSide = 80;
    static constexpr double largestInvisibleAlpha = 0.05;

    // The name of the desktop's app, when the desktop has one, in the state
    // that stands in when no visible app has focus.
    static constexpr std::string_view desktopName = "桌面";
    static constexpr std::string_view applicationRole = "AXApplication";
    static constexpr std::string_view windowRole = "AXWindow";

    // Exact, case-sensitive membership in focusExcludedBundleIDs.
    static bool isExcluded(std::string_view bundleID);

    // The part of the screen the client sees: the viewport of a virtual
    // display or app stage when it is at least 100 × 100; else the
    // configured display's bounds (looked up by the caller only for a
    // display ID other than 0) when at least 100 × 100; else the main
    // display's. Example: appStage with a 60 × 400 viewport and a
    // configured 1920 × 1080 display gives the display's bounds.
    static Rect streamRegion(CaptureMode mode, const std::optional<DisplayRect>& viewport,
                             const std::optional<Rect>& configuredDisplayBounds, const Rect& mainDisplayBounds);

    // The apps with a counted window in `region`, front first, each once at
    // the place of its frontmost window. A window counts when it is on layer
    // 0, more than 5 % opaque, at least 200 × 160, overlaps the region by at
    // least 80 × 80, and belongs to a running app with a bundle ID that is
    // not excluded and whose activation policy is not prohibited. Entries
    // missing a key the rules read do not count.
    using AppLookup = std::function<std::optional<RunningApplication>(int32_t pid)>;
    static std::vector<VisibleStreamApp> visibleApps(const std::vector<WindowListEntry>& windows, const Rect& region,
                                                     const AppLookup& appFor);

    // The app's name as the client shows it: the localized name, else the
    // window's owner name, else the bundle ID; trimmed, and the bundle ID
    // when nothing is left. Example: localized "  Mail\n" gives "Mail".
    static std::string appName(const std::optional<std::string>& localizedName,
                               const std::optional<std::string>& ownerName, const std::string& bundleID);

    // The state to report: the inspected one when its app is visible; else
    // a window state of the frontmost visible app; else the desktop state.
    // `desktopBundleID` is the workspace's app of the desktop; without one
    // the desktop state names no app.
    static FocusedElementState chooseState(const std::optional<FocusedElementState>& inspected,
                                           const std::vector<VisibleStreamApp>& apps,
                                           const std::optional<std::string>& desktopBundleID);
    static FocusedElementState windowState(const VisibleStreamApp& app);
    static FocusedElementState desktopState(const std::optional<std::string>& desktopBundleID);

    // Whether `next` tells the client nothing new after `last`: equal in
    // every field but placeholderOrTitle, which changes as the user types.
    static bool sameForClient(const FocusedElementState& last, const FocusedElementState& next);

    // The app the focus state should name: the frontmost app when it is
    // visible, else the frontmost visible app, else the desktop's (empty
    // without one).
    static std::string expectedFocusApp(const std::string& frontBundleID, const std::vector<VisibleStreamApp>& apps,
                                        const std::optional<std::string>& desktopBundleID);
};

}  // namespace orvane
