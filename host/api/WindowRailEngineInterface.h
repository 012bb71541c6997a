#pragma once

#include <cstdint>
#include <functional>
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

    // The rail's latest focus sequence, read under its focus state's lock.
    virtual uint64_t latestFocusSequence() const = 0;
    // Starts following the sibling apps' rail updates and app activations;
    // once per process, later calls do nothing.
    virtual void startContinuousTracking() = 0;

    // Moves the rail's focus one window forward (delta > 0) or back (< 0);
    // 0 is ignored. Steps not yet taken add up and drop a pending focus; the
    // newest fallback wins and runs on the focus queue when the step focused
    // nothing and no newer request came. Every accepted step bumps the focus
    // sequence by one.
    virtual void stepWindowAsync(int delta, std::function<void()> fallbackOnNil) = 0;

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
