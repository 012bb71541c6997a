#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The window that was frontmost before a teardown, as the rail names it:
// "wid:" and the window number, or "pid:" and the process ID and ":main".
struct WindowRailAnchor {
    std::string itemID{};
    friend bool operator==(const WindowRailAnchor&, const WindowRailAnchor&) = default;
};

// The session layer's window-lock restores, which the server runs after it
// gave a virtual display up, so that the window the user worked in comes back
// to the front unless the user has moved on.
class HostSessionWindowLockInterface {
  public:
    virtual ~HostSessionWindowLockInterface() = default;

    // The frontmost rail window: the one noted less than `maxAge` ago, or a
    // fresh capture; nothing when there is none. Any thread.
    virtual std::optional<WindowRailAnchor> reconnectAnchorWindow(std::chrono::seconds maxAge) = 0;

    // Brings `anchor` back to the front when `isStillWanted` (if given)
    // answers true, the rail's focus sequence still equals `focusSequence`
    // and no mouse-down or key-down happened on the machine since
    // `anchorUptime` (a reading of the monotonic clock). Runs on restoreQueue().
    virtual void restoreLockedWindowIfDrifted(const WindowRailAnchor& anchor, std::chrono::nanoseconds anchorUptime,
                                              uint64_t focusSequence, const std::function<bool()>& isStillWanted) = 0;

    // "com.vardel.orvane.windowlock.restore".
    virtual std::shared_ptr<SerialQueue> restoreQueue() = 0;
};

}  // namespace orvane
