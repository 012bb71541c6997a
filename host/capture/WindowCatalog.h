#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/WindowCatalogInterface.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/media/ScreenCapture.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The owner of one window as the window server reports it.
struct WindowOwnerInfo {
    int32_t pid = 0;
    std::string title{};  // untrimmed; empty when the server gives none
    Rect bounds{};
    friend bool operator==(const WindowOwnerInfo&, const WindowOwnerInfo&) = default;
};

// Which app windows the desktop has, where they are and who owns them; moves,
// resizes and focuses one window on request. Two sources:
//  - the screen-capture service's shareable content (fetchWindows), the list
//    clients are shown, asynchronous;
//  - the window server (fetchOnscreenWindowsFast, windowOwnerInfo,
//    windowBounds), synchronous and cheap, for callers that need geometry at
//    once and often.
// It leaves the host's own windows out by process ID and system interface
// agents by bundle ID.
//
// The catalog keeps no state of its own. Synchronous members may be called
// from any thread; asynchronous ones complete once on the catalog's queue
// "com.vardel.orvane.windowcatalog", where their waits are timers, so virtual
// time drives them.
class WindowCatalog final : public WindowCatalogInterface, public std::enable_shared_from_this<WindowCatalog> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<ScreenCapture> screenCapture;
        std::shared_ptr<const WindowServer> windowServer;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<Accessibility> accessibility;
    };

    // Bundle IDs of system interface agents whose windows are never listed.
    static constexpr std::array<std::string_view, 8> excludedBundleIDs = {
        "com.apple.dock",           "com.apple.controlcenter",     "com.apple.notificationcenterui",
        "com.apple.systemuiserver", "com.apple.WindowManager",     "com.apple.wallpaper.agent",
        "com.apple.Spotlight",      "com.apple.TextInputMenuAgent"};
    // App-name fragments that rank the shareable-content list, first first.
    static constexpr std::array<std::string_view, 11> preferredAppNames = {
        "Antigravity", "Terminal",      "iTerm2", "Xcode",  "Cursor", "Code",
        "Safari",      "Google Chrome", "Arc",    "WeChat", "微信"};

    static constexpr double minimumListedWidth = 160;
    static constexpr double minimumListedHeight = 120;
    static constexpr std::chrono::milliseconds resizeSettleWait{50};
    // Long enough for a window manager and a client that sizes itself in
    // character cells (xterm) to have settled the frame.
    static constexpr std::chrono::milliseconds placedSettleWait{1000};

    static std::shared_ptr<WindowCatalog> create(Parts parts);
    WindowCatalog(Passkey, Parts parts);

    void fetchWindows(WindowsCompletion completion) override;

    // The on-screen windows of regular apps, front to back; empty when the
    // window server gives no list. An untitled window at exactly (0, 0) of at
    // least 1400 × 800 points is a phantom full-screen surface and is left out.
    std::vector<WindowInfo> fetchOnscreenWindowsFast() const override;
    std::optional<WindowOwnerInfo> windowOwnerInfo(uint32_t windowID) const;
    std::optional<Rect> windowBounds(uint32_t windowID) const;
    static std::optional<Rect> windowBounds(const WindowServer& windowServer, uint32_t windowID);

    using ResizeRequest = WindowResizeRequest;
    // Focuses (activating the owner on the main queue) and resizes one window
    // through the accessibility interface, then reads its bounds after 50 ms.
    // Never fails: completes with the bounds read afterwards, the bounds from
    // before when nothing was driven (no trust, no accessibility window, no
    // match, or the host's own window off the main queue), or none when the
    // window server does not list the window (nothing is activated then).
    void resizeAndFocusWindow(ResizeRequest request, std::function<void(std::optional<Rect>)> completion) override;

    // Hears of each window a resize is about to change (its owner and its
    // bounds before) and of the bounds read back placedSettleWait afterwards,
    // so that the host can put the window back later. willChange runs where
    // the resize runs, didChange on the catalog's queue; set once, before the
    // first resize.
    struct ChangeObserver {
        std::function<void(uint32_t windowID, int32_t pid, const Rect& before)> willChange;
        std::function<void(uint32_t windowID, const Rect& after)> didChange;
    };
    void setChangeObserver(ChangeObserver observer) { changeObserver_ = std::move(observer); }

    // ---- the rules, pure ---------------------------------------------------------------------
    // The windows of the shareable content that are listed, ranked.
    static std::vector<WindowInfo> listFromShareableContent(const ShareableContent& content, int32_t hostPid);
    // The position in preferredAppNames of the first fragment the name
    // contains, compared case-insensitively; 11 for none.
    static int appNameRank(std::string_view appName);
    // The ranking of fetchWindows: rank, then on-screen first, then app name
    // and title compared case-insensitively.
    static bool orderedBefore(const WindowInfo& a, const WindowInfo& b);
    // The area a resized window must fit: that of the first display (in the
    // server's order) under the window's centre, else of the main display,
    // less 8 points at the sides, 32 at the top and 48 at the bottom, never
    // under 400 × 300.
    static Rect usableArea(std::span<const Rect> onlineDisplayBounds, const Rect& mainDisplayBounds,
                           const Rect& windowBounds);
    // The requested size brought within 94 % of the usable area (halved once
    // first when it overflows), small windows grown to 420 wide; whole points.
    // On a 1440 × 900 display 3000 × 2000 → 1156 × 770, 320 × 240 → 420 × 315.
    static Size fittedSize(double requestedWidth, double requestedHeight, const Rect& usable);
    // The window's origin moved just enough for `size` to stay inside `usable`.
    static Point fittedOrigin(Point current, Size size, const Rect& usable);
    // Which of an app's accessibility windows is the window: by the
    // element-to-window lookup when there is one, else by the closest
    // position and size, with a bonus for the same title. None for no elements.
    static std::optional<size_t> matchAccessibilityWindow(const Accessibility& accessibility,
                                                          std::span<const AccessibilityElement> elements,
                                                          uint32_t windowID, const WindowOwnerInfo& owner);

  private:
    struct ResizeJob;

    void driveWindow(const std::shared_ptr<ResizeJob>& job);
    void resizeWindow(const ResizeJob& job, const AccessibilityElement& element);
    void finish(const std::shared_ptr<ResizeJob>& job, std::optional<Rect> bounds);

    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<SerialQueue> mainQueue_;
    std::shared_ptr<ScreenCapture> screenCapture_;
    std::shared_ptr<const WindowServer> windowServer_;
    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<Accessibility> accessibility_;
    ChangeObserver changeObserver_;
};

}  // namespace orvane
