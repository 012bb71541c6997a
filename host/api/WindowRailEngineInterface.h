#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/rail/OVFerrisRailIdentifiable.h"
#include "core/rail/OVRailWindowItem.h"

namespace orvane {

// What one enumeration of the desktop's real app windows found: the rail's
// windows in rank order, and the window numbers that are alive (also those of
// apps that never enter the rail, without the minimised ones).
struct RailWindowsWithLiveIDs {
    std::vector<OVRailWindowItem> items{};
    WindowNumberSet liveCGWindowIDs{};
};

// The process-wide window-rail engine as the host server and the sessions use it.
class WindowRailEngineInterface {
  public:
    virtual ~WindowRailEngineInterface() = default;

    // Removes the change listener registered under `token`, under the
    // engine's listener lock; an unknown token changes nothing.
    virtual void removeChangeListener(const std::string& token) = 0;

    // Registers a callback run once after each change of the rail that a
    // session must push (a sibling's state adopted, a step); on whatever
    // queue made the change, never under an engine lock. The token, a fresh
    // UUID string, removes it.
    virtual std::string addChangeListener(std::function<void()> callback) = 0;

    // The rail's latest focus sequence, read under its focus state's lock:
    // one more for every accepted focus or step request, never otherwise.
    virtual uint64_t currentFocusSequence() const = 0;
    // Starts following the sibling apps' rail updates and app activations;
    // once per process, later calls do nothing.
    virtual void startContinuousTracking() = 0;

    // Moves the rail's focus one window forward (delta > 0) or back (< 0);
    // 0 is ignored. Steps not yet taken add up and drop a pending focus; the
    // newest fallback wins and runs on the focus queue when the step focused
    // nothing and no newer request came. Every accepted step bumps the focus
    // sequence by one.
    virtual void stepWindowAsync(int delta, std::function<void()> fallbackOnNil) = 0;

    using FocusCompletion = std::function<void(std::optional<OVRailWindowItem>, std::optional<OVRailSnapshot>)>;
    // Focuses the rail item with this id (trimmed) on the focus worker and
    // returns the request's focus sequence; an empty id changes nothing and
    // returns the current one. The newest request replaces one not yet taken,
    // whose callbacks then never run. onCompleted runs once on the focus
    // queue with the focused item (and the rail then shown), only when no
    // newer request came; onSettled runs on the rail queue at each settle
    // point of the focus while no newer request or rail focus happened.
    virtual uint64_t enqueueFocusWindow(const std::string& id, FocusCompletion onCompleted,
                                        std::function<void()> onSettled) = 0;

    // The window the user has in front as a rail item; none for the host, a
    // sibling app, a system component or a file manager without a window.
    virtual std::optional<OVRailWindowItem> captureFrontmostActiveWindow() = 0;
    // Brings the anchor back to the front when another window took over;
    // nothing when it is already there or its window is gone.
    virtual void restoreFrontmostWindowIfDrifted(const OVRailWindowItem& target) = 0;
    // Closes the rail window with this id and drops it from the rail; true
    // when closed or already gone, false when no window or no working close
    // control was found. The shared rail state is written before it returns.
    virtual bool closeWindow(const std::string& id) = 0;
    // Whether the locked rail's cursor window is the topmost on screen; true
    // while the rail is not locked.
    virtual bool isCurrentLockedTargetVisiblyTopmost() = 0;

    // Every real app window of the desktop, all spaces and the strip, ranked,
    // with the live window numbers. Runs on the caller's thread and blocks it
    // while the apps are asked (in parallel, each for at most a fraction of a
    // second); never fails: a missing list or trust gives fewer windows.
    virtual RailWindowsWithLiveIDs enumerateRealRailWindowsWithCGIDs() = 0;
    // The same without the live numbers.
    virtual std::vector<OVRailWindowItem> enumerateRealRailWindows() = 0;

    // The rail to show now: live, unless a step happened moments ago.
    virtual OVRailSnapshot currentSnapshot() = 0;
    // The locked rail for as long as the lock holds, else currentSnapshot().
    virtual OVRailSnapshot currentLockedSnapshotOrLive() = 0;
    // A cheap value that changes with the lock, the cursor, the frontmost
    // app, the number of regular apps and the on-screen windows' membership
    // and order; equal for an unchanged desktop. Asks no app anything.
    virtual uint64_t lightweightTopologyFingerprint() = 0;
};

}  // namespace orvane
