#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "core/rail/OVRailWindowItem.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// The front window as the host last saw it, with the wall-clock date it was
// seen: kept across sessions (one per host process, handed to every session),
// so that a client that reconnects, rotates or resumes finds the window it
// worked in. Entries are never cleared, only replaced; they age out through
// the lookups' limits.
//
// An age below 0 (the wall clock stepped back since the entry was stored)
// counts as expired in every lookup: such an entry could otherwise be taken
// as fresh for as long as the clock stays behind.
//
// Every member may be called from any thread; the lock is held only for the
// cache's own reads and writes, never while the front window is captured.
class ReconnectAnchorCache {
  public:
    // The frontmost window now; nothing when none can be captured.
    using FrontWindowSource = std::function<std::optional<OVRailWindowItem>()>;

    struct RecentAnchor {
        OVRailWindowItem item;
        std::chrono::duration<double> age;
    };

    static constexpr std::chrono::seconds staleLimit{7200};

    // Without a source the front window is never known.
    ReconnectAnchorCache(const Clock& clock, FrontWindowSource frontWindow = {});

    // The frontmost window; nothing when there is none.
    std::optional<OVRailWindowItem> captureFrontmostActiveWindow() const;

    // The cached window when it is at most `maxAge` old (and maxAge > 0);
    // else a fresh capture, which is cached; else the cached window of at
    // most two hours.
    std::optional<OVRailWindowItem> reconnectAnchorWindow(std::chrono::duration<double> maxAge);
    // The cached window and its age, when that age is at most `maxAge`.
    std::optional<RecentAnchor> recentReconnectAnchor(std::chrono::duration<double> maxAge) const;
    // The cached window when it is at most two hours old.
    std::optional<OVRailWindowItem> staleReconnectAnchor() const;
    // Caches `item` as seen now.
    void store(const OVRailWindowItem& item);

  private:
    struct Entry {
        OVRailWindowItem item;
        std::chrono::system_clock::time_point taken;
    };

    std::optional<OVRailWindowItem> cachedReconnectAnchorLocked(std::chrono::duration<double> maxAge) const;
    std::optional<OVRailWindowItem> staleReconnectAnchorLocked() const;
    std::optional<std::chrono::duration<double>> ageLocked() const;

    const Clock& clock_;
    const FrontWindowSource frontWindow_;
    mutable std::mutex lock_;
    std::optional<Entry> entry_;
};

}  // namespace orvane
