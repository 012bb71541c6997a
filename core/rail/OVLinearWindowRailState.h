#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rail/OVFerrisRailIdentifiable.h"
#include "core/rail/OVRailWindowItem.h"
#include "core/rail/OVSharedEcosystemWindowRailPayload.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// The rail's order as a value: the most-recently-used history of windows and,
// while the user steps or focuses through the rail, a frozen (locked) order
// with a cursor, so that the carousel does not reshuffle under the finger.
// Once nobody has stepped for lockDuration the lock stops holding and the
// order is built live from the history again.
//
// It reads no clock and enumerates no windows: every time is a point on the
// monotonic time line (MonotonicTime, time since boot on the system clock,
// which every process of the machine shares, so that a sibling app's stamps
// compare with ours) handed in by the caller, and the live windows
// come from the caller in the enumeration's rank order. The owner keeps one
// instance behind its lock; nothing here blocks or calls out. Every operation
// is linear in the windows and rail items it is given: one map by id per call,
// and the reconciler's own bounds (OVFerrisRailReconciler).
//
// The lock holds at `now` exactly when it is set, the locked rail is not
// empty, the last step is not after now and less than lockDuration before it.
// The flag alone says nothing: it stays set after the lock has run out.
class OVLinearWindowRailState {
  public:
    static constexpr size_t maxRecentIDs = 64;
    // How old the last shown unlocked order may be and still become the frozen
    // order when a focus locks the rail.
    static constexpr std::chrono::seconds lockOrderMaxSnapshotAge{20};

    // What the caller sees now.
    struct LiveWindows {
        std::span<const OVRailWindowItem> windows{};       // rank order
        std::optional<std::string_view> activeWindowID{};  // the front app's active window, when known
        const WindowNumberSet* liveCGWindowIDs = nullptr;  // nullptr: not known
    };

    explicit OVLinearWindowRailState(std::chrono::nanoseconds lockDuration) : lockDuration_(lockDuration) {}

    // The locked rail's cursor item while the flag is set and the cursor is
    // inside the rail, however old the lock; else the window focused last.
    [[nodiscard]] std::optional<std::string> currentActiveID() const;
    [[nodiscard]] bool isRailLocked(MonotonicTime now) const;
    // While the lock holds: the process of the cursor item.
    [[nodiscard]] std::optional<int32_t> lockedActivePID(MonotonicTime now) const;

    // Remembers the unlocked order last shown. Ignored while the lock holds, so
    // a frozen rail never overwrites it, and for an empty list.
    void recordUnlockedSnapshot(std::span<const OVRailWindowItem> items, MonotonicTime now);

    // The remembered unlocked order while the lock does not hold and it is
    // less than maxAge old (and not from the future), with the cursor on the
    // front window: without a front process on the first item; else on the
    // item of that process and window number, else on the process's first
    // item; nothing when no item belongs to that process.
    [[nodiscard]] std::optional<OVRailSnapshot> recentUnlockedSnapshot(MonotonicTime now,
                                                                       std::optional<int32_t> frontPID,
                                                                       std::optional<int64_t> frontWindowNumber,
                                                                       std::chrono::nanoseconds maxAge) const;

    // The locked rail while the lock holds and, when maxIdleAge is given, the
    // last step is less than that ago.
    [[nodiscard]] std::optional<OVRailSnapshot> fastLockedSnapshot(
        MonotonicTime now, std::optional<std::chrono::nanoseconds> maxIdleAge) const;

    // The rail to show now. While the lock holds: the locked rail reconciled
    // with the live windows, new ones at the tail. Otherwise a live order: the
    // active window, the window focused last, the history, then every other
    // live window in rank order, with the cursor on the first.
    [[nodiscard]] OVRailSnapshot currentSnapshot(MonotonicTime now, const LiveWindows& live) const;

    // Focuses a window through the rail: resolves the id (a stale id through
    // the locked rail and the remembered unlocked order), freezes the order
    // (the locked one reconciled, else the unlocked order the user last saw,
    // else a fresh recency order), adds the window at the tail when the order
    // lacks it, and puts the cursor on it. Returns the rail's copy of the
    // window; nothing, and no change, when the id or the live list is empty or
    // the id resolves to no window.
    std::optional<OVRailWindowItem> focus(std::string_view windowID, MonotonicTime now, const LiveWindows& live);

    // Moves the cursor inside a holding lock without a window list.
    std::optional<OVRailWindowItem> fastFocusInLockedRail(std::string_view windowID, MonotonicTime now);

    // Freezes the remembered unlocked order, when it is less than maxAge old
    // and holds the window, and puts the cursor on the window.
    std::optional<OVRailWindowItem> fastFocusFromRecentUnlockedSnapshot(std::string_view windowID, MonotonicTime now,
                                                                        std::chrono::nanoseconds maxAge);

    // A window was activated outside the rail: it becomes the most recent, the
    // lock ends at once and the remembered unlocked order is forgotten.
    void recordExternalFocus(std::string_view windowID, MonotonicTime now);

    // A window was closed: forgets it and keeps the cursor on the same item,
    // or on the one that followed it. True when anything changed.
    bool removeWindow(std::string_view id);

    // The state as the sibling apps see it: the history, the selection and,
    // while the lock holds, the locked ids with the cursor. Stamped with the
    // newest of now and the last change, in the file's seconds of uptime.
    [[nodiscard]] OVSharedEcosystemWindowRailPayload exportSharedPayload(int32_t senderPID, MonotonicTime now) const;

    // Adopts a sibling's state when it is version 1, stamped and not far in
    // the future, and newer than ours (a sibling's holding lock also when up
    // to 3 s older; a holding lock of ours only gives way to an unlocked
    // payload clearly after our last step). A locked payload's ids are
    // rebuilt with our live windows, ids that resolve to none dropped with the
    // cursor kept on its item. True when adopted.
    bool applySharedPayload(const OVSharedEcosystemWindowRailPayload& payload,
                            std::span<const OVRailWindowItem> liveWindows, MonotonicTime now);

    [[nodiscard]] std::chrono::nanoseconds lockDuration() const { return lockDuration_; }
    [[nodiscard]] const std::vector<std::string>& mruIDs() const { return mruIDs_; }
    [[nodiscard]] const std::vector<OVRailWindowItem>& lockedRail() const { return lockedRail_; }
    [[nodiscard]] int64_t cursorIndex() const { return cursorIndex_; }
    [[nodiscard]] MonotonicTime lastStepTime() const { return lastStepTime_; }
    [[nodiscard]] MonotonicTime lastMutationTime() const { return lastMutationTime_; }
    [[nodiscard]] bool isLocked() const { return isLocked_; }
    [[nodiscard]] const std::optional<std::string>& lastSelectedID() const { return lastSelectedID_; }
    [[nodiscard]] const std::vector<OVRailWindowItem>& lastUnlockedSnapshot() const { return lastUnlockedSnapshot_; }
    [[nodiscard]] MonotonicTime lastUnlockedSnapshotTime() const { return lastUnlockedSnapshotTime_; }

    friend bool operator==(const OVLinearWindowRailState&, const OVLinearWindowRailState&) = default;

  private:
    // Tests place a cursor that only a sibling app's state could bring.
    friend class OVLinearWindowRailStatePeer;

    // Moves the id to the front of the history, once, and keeps the 64 most
    // recent. An empty id changes nothing.
    void promoteRecentID(std::string_view id);
    void noteMutation(MonotonicTime now);
    void placeCursor(size_t index, MonotonicTime now);
    [[nodiscard]] bool remembersRecentUnlockedOrder(MonotonicTime now, std::chrono::nanoseconds maxAge) const;

    // The active window when live, then the live window of each id of the
    // recency list, then every other live window, each id once and always as
    // its first live window.
    [[nodiscard]] static std::vector<OVRailWindowItem> orderedByRecency(std::span<const OVRailWindowItem> liveWindows,
                                                                        std::span<const std::string> recentIDs,
                                                                        std::optional<std::string_view> activeWindowID);

    std::chrono::nanoseconds lockDuration_{};
    std::vector<std::string> mruIDs_{};  // most recent first, at most 64
    std::vector<OVRailWindowItem> lockedRail_{};
    int64_t cursorIndex_ = 0;
    MonotonicTime lastStepTime_{};
    MonotonicTime lastMutationTime_{};  // never decreases
    bool isLocked_ = false;
    std::optional<std::string> lastSelectedID_{};
    std::vector<OVRailWindowItem> lastUnlockedSnapshot_{};
    MonotonicTime lastUnlockedSnapshotTime_{};
};

}  // namespace orvane
