#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/control/StreamModel.h"
#include "host/api/WindowRailEngineInterface.h"
#include "host/capture/WindowCatalog.h"
#include "host/input/QuickActionPolicy.h"
#include "host/input/TargetWindowFinder.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/DockNotifications.h"
#include "platform/desktop/EventPoster.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// What the stream shows: its mode and its bounds in global points.
struct CaptureTarget {
    CaptureMode mode = CaptureMode::virtualDisplay;
    Rect bounds{};
};

// Carries out the client's quick actions (decided by QuickActionPolicy):
// shortcuts, the Dock's notifications, Mission Control, Notification Center,
// the Dock reveal, arranging, switching and full-screen toggling of the
// target window, and closing an app's window. It tries the accessibility
// interface first and falls back to the shortcut the user would type. Where
// the capture is and the pointer are the injector's, asked through Injector.
//
// Threads. perform() runs on the injector's queue, and so do the delayed
// steps it leaves there; closeTargetWindow() from any thread. The delayed
// steps hold the performer weakly.
class QuickActionPerformer final : public std::enable_shared_from_this<QuickActionPerformer> {
    struct Passkey {};

  public:
    // What an action asks of the injector it runs in, on the injector's queue.
    class Injector {
      public:
        virtual ~Injector() = default;
        // The capture as it is now (a single window's bounds refreshed when due).
        virtual CaptureTarget captureTarget() = 0;
        // The stored pointer when it lies in the capture, else its centre.
        virtual Point referencePoint() = 0;
        virtual Point lastKnownPointer(const Rect& bounds) const = 0;
        virtual void storePoint(Point point) = 0;
        // Pointer events as the injector's own: with its held buttons and
        // modifiers, told to its owner first.
        virtual void postMouseMove(Point to, double deltaX, double deltaY) = 0;
        virtual void postMouseButton(uint8_t button, bool down, uint8_t clickCount, Point at) = 0;
    };

    struct Parts {
        Runtime& runtime;
        std::shared_ptr<EventPoster> poster;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<Accessibility> accessibility;
        std::shared_ptr<const WindowCatalog> windowCatalog;
        // The injector's queue, where actions and their delayed steps run.
        std::shared_ptr<SerialQueue> queue;
        // The next/previous window actions step it; none: their fallback at once.
        std::shared_ptr<WindowRailEngineInterface> rail{};
        std::shared_ptr<DockNotifications> dock{};  // none: as if the entry point were missing
        // Whether an app is installed at a path; none: nothing is.
        std::function<bool(const std::string&)> pathExists{};
    };

    static constexpr std::chrono::milliseconds closeShortcutDelay{80};
    static constexpr std::chrono::milliseconds dockRevealPause{45};
    static constexpr const char* missionControlPath = "/System/Applications/Mission Control.app";
    static constexpr std::string_view controlCenterBundleID = "com.apple.controlcenter";

    // The injector must outlive every call of perform(); the delayed steps
    // check that it still lives.
    static std::shared_ptr<QuickActionPerformer> create(Parts parts, TargetWindowFinder finder,
                                                        std::weak_ptr<Injector> injector);
    QuickActionPerformer(Passkey, Parts parts, TargetWindowFinder finder, std::weak_ptr<Injector> injector);

    void perform(QuickMacAction action);
    // Closes by the window's close button; else activates the app and posts
    // Command-W 80 ms later, only if the app is frontmost by then.
    bool closeTargetWindow(const std::string& bundleID, std::optional<uint32_t> windowID);

  private:
    void postShortcut(QuickActionPolicy::Shortcut shortcut);
    bool sendDockNotification(QuickMacAction action);
    void openMissionControl();
    void openNotificationCenter(Injector& injector);
    bool pressControlCenterClockItem();
    void revealDock(Injector& injector);
    void arrangeTargetWindow(Injector& injector, QuickMacAction action);
    void stepWindow(int delta);
    void switchWindowFallback(bool previous);
    void toggleFullScreen(Injector& injector);
    void exitFullScreen(Injector& injector);
    void activateOnMainQueue(int32_t pid);
    void postCloseWindowShortcut();
    std::function<Point()> referencePointOf(Injector& injector);

    Parts parts_;
    const TargetWindowFinder finder_;
    const std::weak_ptr<Injector> injector_;
};

}  // namespace orvane
