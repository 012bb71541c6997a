#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/Geometry.h"

namespace orvane {

// The small rules every part of the rail shares: which apps and owners never
// enter it, how a window title is shown, which accessibility windows count,
// and the window shapes the ranking and matching go by. Pure; no clock, no
// platform call.
struct RailWindowRules {
    // Apps that never enter the rail and whose activations are never the
    // user's: the companion app (release and development builds) and this
    // host. Compared exactly.
    static constexpr std::array<std::string_view, 3> ecosystemBundleIDs = {
        "com.quenlyworks.korvell.mac", "com.quenlyworks.korvell.mac.dev", "com.vardel.orvane.mac"};
    // System components, in their English and Chinese names, whose windows
    // (by list owner name) and apps (by localized name) never enter the
    // rail. Compared exactly, case included.
    // clang-format off
    static constexpr std::array<std::string_view, 20> excludedOwnerNames = {
        "WindowManager", "Dock", "程序坞", "Control Center", "控制中心",
        "ControlCenter", "Window Server", "WindowServer", "SystemUIServer", "MenuBarAgent",
        "loginwindow", "Notification Center", "通知中心", "NotificationCenter", "Spotlight",
        "聚焦", "Wallpaper", "WallpaperAgent", "WallpaperVideoExtension", "墙纸"};
    // clang-format on

    static bool isEcosystemBundleID(std::string_view bundleID);
    static bool isExcludedOwnerName(std::string_view name);

    // A title as the rail shows it: well-formed UTF-8 (U+FFFD for bad bytes),
    // line breaks as spaces, trimmed, without one trailing " — App",
    // " - App" or " – App" that is shorter than it, and cut to its first
    // maxTitleCharacters user-perceived characters. "Report — Pages" for
    // Pages becomes "Report"; "Pages" stays "Pages".
    static std::string cleanRailTitle(std::string_view title, std::string_view appName);
    static constexpr size_t maxTitleCharacters = 72;
    // Full Unicode lower-casing, at ASCII speed for ASCII text.
    static std::string lowercased(std::string_view text);

    // An accessibility window the rail offers: not minimised, an "AXWindow"
    // of subrole "AXStandardWindow" or "AXDialog", at least 200 × 140.
    static bool isEligibleAXRailWindow(std::string_view role, std::string_view subrole, const Rect& frame,
                                       bool isMinimized);

    // Full window: at least 240 × 160. Strip window (a strip thumbnail or
    // another small window on screen): on screen, at least 24 × 20, and
    // narrower than 240 or lower than 160.
    static bool isFullWindow(const Rect& rect) { return rect.width >= 240 && rect.height >= 160; }
    static bool isFullOnStage(const Rect& rect, bool isOnScreen) { return isOnScreen && isFullWindow(rect); }
    static bool isStripWindow(const Rect& rect, bool isOnScreen) {
        return isOnScreen && rect.width >= 24 && rect.height >= 20 && !isFullWindow(rect);
    }

    // Whether two rectangles agree within `tolerance` points in each of x, y,
    // width and height.
    static bool isWithin(const Rect& a, const Rect& b, double tolerance);

    // The frame as the rail may use it: none when a coordinate is not finite
    // or lies beyond ±maxCoordinate, so that no frame from another app is
    // ever truncated into a key it does not fit.
    static std::optional<Rect> usableFrame(const Rect& frame);
    static constexpr double maxCoordinate = 1e9;
};

}  // namespace orvane
