#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/rail/OVRailWindowItem.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The window lock: it keeps the machine's front window where the client left
// it across display changes, reconnections, rotations and resumes, and
// repairs only what the system changed, never what a person changed. Anchors
// are whole rail items: a restore needs the window's app, number and frame,
// and its log lines name them.
class HostSessionWindowLockInterface {
  public:
    virtual ~HostSessionWindowLockInterface() = default;

    // The frontmost rail window: the one noted less than `maxAge` ago, or a
    // fresh capture; nothing when there is none. Any thread.
    virtual std::optional<OVRailWindowItem> reconnectAnchorWindow(std::chrono::seconds maxAge) = 0;

    // Brings `anchor` back to the front when `isStillWanted` (if given)
    // answers true, the rail's focus sequence still equals `focusSequence`
    // and no mouse-down or key-down happened on the machine since
    // `anchorUptime` (a reading of the monotonic clock). Runs on restoreQueue().
    virtual void restoreLockedWindowIfDrifted(const OVRailWindowItem& anchor, std::chrono::nanoseconds anchorUptime,
                                              uint64_t focusSequence, const std::function<bool()>& isStillWanted) = 0;

    // The window a client asked for (its app's bundle ID, a window number)
    // as a lock anchor: a live rail window, the noted front window, a window
    // on another space known to the window server, or an app running
    // without windows; with `allowCachedFallback`, the noted front window of
    // at most two hours when nothing matches. Never fails.
    virtual std::optional<OVRailWindowItem> resolveWindowLockTarget(std::optional<std::string_view> bundleID,
                                                                    std::optional<uint32_t> windowID,
                                                                    bool allowCachedFallback) = 0;

    // No left-mouse-down and no key-down happened on the machine since
    // `anchorUptime` (a reading of the monotonic clock). Any thread.
    virtual bool noPhysicalInputSince(std::chrono::nanoseconds anchorUptime) const = 0;

    // "com.vardel.orvane.windowlock.restore".
    virtual std::shared_ptr<SerialQueue> restoreQueue() = 0;
};

}  // namespace orvane
