#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rail/OVRailWindowItem.h"
#include "host/rail/RailWindowRecords.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"

namespace orvane {

// The rail's small, synchronous operations on other apps' windows: reading an
// app's accessibility windows, finding a rail item's element, raising and
// closing it, and the window-list checks. Each runs on the caller's thread,
// keeps no state and holds no lock; every accessibility element gets a
// messaging time-out before it is asked, so a call returns within a few
// time-outs however slow the app. Without trust every probe is empty, every
// match none and every raise false.
// The host's own process is never asked: its elements answer only on the main
// queue, and these calls run anywhere.
class RailWindowProbes {
  public:
    struct Services {
        std::shared_ptr<Accessibility> accessibility;
        std::shared_ptr<WindowServer> windowServer;
        std::shared_ptr<Workspace> workspace;
        int32_t ownPid = 0;
    };

    // Messaging time-outs: probes for enumeration and for the active window;
    // probes that match a rail item; a raise by window number.
    static constexpr std::chrono::milliseconds probeTimeout{80};
    static constexpr std::chrono::milliseconds matchTimeout{140};
    static constexpr std::chrono::milliseconds raiseTimeout{80};

    explicit RailWindowProbes(Services services);

    // "AXRole" as text; none when unreadable or not text.
    std::optional<std::string> axRoleString(const AccessibilityElement& element) const;
    // A flag attribute; a number reads as its truth; none when unreadable.
    std::optional<bool> axBoolAttribute(const AccessibilityElement& element, std::string_view attribute) const;

    // The app's windows: the focused one and the main one first (each once),
    // then the rest of "AXWindows", none twice; empty for pid 0 or less, for
    // the own process and without trust.
    std::vector<AXWindowProbe> probeAXWindows(int32_t pid, std::chrono::milliseconds messagingTimeout) const;

    // The id of the front app's active window among the items (rail order).
    std::optional<std::string> resolveActiveWindowID(std::span<const OVRailWindowItem> items, int32_t frontPID) const;
    // The item's accessibility window, probed with the match time-out.
    std::optional<AXWindowProbe> matchAXWindowProbe(const OVRailWindowItem& item, bool avoidFocused, bool strict) const;
    // Makes the item's window main and focused and raises it: found by its
    // number when the lookup exists, else by matching. Whether "AXRaise"
    // succeeded.
    bool raiseRailWindow(const OVRailWindowItem& item, bool avoidFocused) const;

    // The process's window the user has in front, from the window list: its
    // first visible on-screen window of at least 160 × 120, a full one before
    // a smaller one; else, with searchOffScreen, its largest full window on
    // any space. The title is cleaned against the app's name.
    struct FrontWindow {
        uint32_t number = 0;
        Rect bounds{};
        std::string title{};
    };
    std::optional<FrontWindow> frontWindowOf(int32_t pid, const std::string& appName, bool searchOffScreen) const;

    // Whether the front-most real app window on screen is the item's.
    bool isRailWindowVisiblyTopmost(const OVRailWindowItem& item) const;
    // The number of the process's front-most full window on screen.
    std::optional<int64_t> topmostFullWindowNumber(int32_t pid) const;

    // Closes the window as its close button would: that button, else a
    // close button among its title bar's and toolbar's children, else the
    // window's own close action, else (a dialog) its cancel action. Whether
    // one of them was performed. Unlike the probes it does not check trust
    // or the process first.
    bool pressCloseButton(const AccessibilityElement& window) const;

    int32_t ownPid() const { return services_.ownPid; }

  private:
    bool mayAsk(int32_t pid) const;
    std::optional<AccessibilityElement> elementAttribute(const AccessibilityElement& element,
                                                         std::string_view attribute) const;
    std::vector<AccessibilityElement> windowElements(const AccessibilityElement& app) const;
    AXWindowProbe readProbe(const AccessibilityElement& element, std::chrono::milliseconds timeout) const;
    std::optional<bool> raiseByNumber(const OVRailWindowItem& item) const;
    bool raise(const AccessibilityElement& element) const;
    // A list entry's process counts for the topmost test: unknown, or regular
    // and no ecosystem app.
    bool countsForTopmost(int32_t pid) const;
    std::optional<AccessibilityElement> findCloseButton(const AccessibilityElement& element, int depth,
                                                        int maxDepth) const;

    Services services_;
};

}  // namespace orvane
