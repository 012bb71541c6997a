#include "core/rail/OVLinearWindowRailState.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/rail/OVFerrisRailReconciler.h"

namespace orvane {

namespace {

using Reconciler = OVFerrisRailReconciler;
using Items = std::span<const OVRailWindowItem>;
using Payload = OVSharedEcosystemWindowRailPayload;

std::optional<size_t> firstIndexOf(Items items, std::string_view id) {
    const auto found = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == id; });
    if (found == items.end()) return std::nullopt;
    return static_cast<size_t>(found - items.begin());
}

// The active window id when a live window has it.
std::optional<std::string_view> liveActiveID(const OVLinearWindowRailState::LiveWindows& live) {
    if (!live.activeWindowID || !firstIndexOf(live.windows, *live.activeWindowID)) return std::nullopt;
    return live.activeWindowID;
}

int64_t clampedIndex(int64_t index, size_t count) {
    return std::clamp<int64_t>(index, 0, static_cast<int64_t>(count) - 1);
}

}  // namespace

std::optional<std::string> OVLinearWindowRailState::currentActiveID() const {
    if (isLocked_ && cursorIndex_ >= 0 && cursorIndex_ < static_cast<int64_t>(lockedRail_.size())) {
        return lockedRail_[static_cast<size_t>(cursorIndex_)].id;
    }
    return lastSelectedID_;
}

bool OVLinearWindowRailState::isRailLocked(MonotonicTime now) const {
    return isLocked_ && !lockedRail_.empty() && lastStepTime_ <= now && now - lastStepTime_ < lockDuration_;
}

std::optional<int32_t> OVLinearWindowRailState::lockedActivePID(MonotonicTime now) const {
    if (!isRailLocked(now) || cursorIndex_ < 0 || cursorIndex_ >= static_cast<int64_t>(lockedRail_.size())) {
        return std::nullopt;
    }
    return lockedRail_[static_cast<size_t>(cursorIndex_)].pid;
}

void OVLinearWindowRailState::recordUnlockedSnapshot(std::span<const OVRailWindowItem> items, MonotonicTime now) {
    if (items.empty() || isRailLocked(now)) return;
    lastUnlockedSnapshot_.assign(items.begin(), items.end());
    lastUnlockedSnapshotTime_ = now;
}

bool OVLinearWindowRailState::remembersRecentUnlockedOrder(MonotonicTime now, std::chrono::nanoseconds maxAge) const {
    return !lastUnlockedSnapshot_.empty() && now >= lastUnlockedSnapshotTime_ &&
           now - lastUnlockedSnapshotTime_ < maxAge;
}

std::optional<OVRailSnapshot> OVLinearWindowRailState::recentUnlockedSnapshot(MonotonicTime now,
                                                                              std::optional<int32_t> frontPID,
                                                                              std::optional<int64_t> frontWindowNumber,
                                                                              std::chrono::nanoseconds maxAge) const {
    if (isRailLocked(now) || !remembersRecentUnlockedOrder(now, maxAge)) return std::nullopt;
    const auto snapshotAt = [&](size_t index) {
        return OVRailSnapshot{.items = lastUnlockedSnapshot_, .activeIndex = static_cast<int64_t>(index)};
    };
    if (!frontPID || *frontPID <= 0) return snapshotAt(0);

    const auto begin = lastUnlockedSnapshot_.begin();
    const auto end = lastUnlockedSnapshot_.end();
    if (frontWindowNumber && *frontWindowNumber > 0) {
        const auto exact = std::find_if(begin, end, [&](const auto& item) {
            return item.pid == *frontPID && item.windowNumber == *frontWindowNumber;
        });
        if (exact != end) return snapshotAt(static_cast<size_t>(exact - begin));
    }
    const auto sameApp = std::find_if(begin, end, [&](const auto& item) { return item.pid == *frontPID; });
    if (sameApp == end) return std::nullopt;
    return snapshotAt(static_cast<size_t>(sameApp - begin));
}

std::optional<OVRailSnapshot> OVLinearWindowRailState::fastLockedSnapshot(
    MonotonicTime now, std::optional<std::chrono::nanoseconds> maxIdleAge) const {
    if (!isRailLocked(now)) return std::nullopt;
    if (maxIdleAge && !(now - lastStepTime_ < *maxIdleAge)) return std::nullopt;
    return OVRailSnapshot{
        .items = lockedRail_, .activeIndex = clampedIndex(cursorIndex_, lockedRail_.size()), .locked = true};
}

OVRailSnapshot OVLinearWindowRailState::currentSnapshot(MonotonicTime now, const LiveWindows& live) const {
    if (live.windows.empty()) return {};
    if (isRailLocked(now)) {
        auto reconciled = Reconciler::reconcileLockedItems<OVRailWindowItem>({
            .lockedItems = lockedRail_,
            .cursorIndex = cursorIndex_,
            .liveWindows = live.windows,
            .liveCGWindowIDs = live.liveCGWindowIDs,
            .appendNewAtTail = true,
        });
        return {.items = std::move(reconciled.items), .activeIndex = reconciled.cursorIndex, .locked = true};
    }

    // The window focused last leads the history; the active window leads
    // everything (orderedByRecency puts it first).
    std::vector<std::string> recent;
    recent.reserve(mruIDs_.size() + 1);
    const bool leadsWithSelection = lastSelectedID_ && !lastSelectedID_->empty();
    if (leadsWithSelection) recent.push_back(*lastSelectedID_);
    for (const std::string& id : mruIDs_) {
        if (!leadsWithSelection || id != *lastSelectedID_) recent.push_back(id);
    }
    return {.items = orderedByRecency(live.windows, recent, liveActiveID(live))};
}

std::optional<OVRailWindowItem> OVLinearWindowRailState::focus(std::string_view windowID, MonotonicTime now,
                                                               const LiveWindows& live) {
    if (windowID.empty() || live.windows.empty()) return std::nullopt;
    const Items sources[] = {lockedRail_, lastUnlockedSnapshot_};
    const std::optional<OVRailWindowItem> target =
        Reconciler::resolveTargetItem<OVRailWindowItem>(windowID, live.windows, sources, live.liveCGWindowIDs);
    if (!target) return std::nullopt;

    std::vector<OVRailWindowItem> rail;
    if (isRailLocked(now)) {
        rail = Reconciler::reconcileLockedItems<OVRailWindowItem>({
                                                                      .lockedItems = lockedRail_,
                                                                      .cursorIndex = cursorIndex_,
                                                                      .liveWindows = live.windows,
                                                                      .liveCGWindowIDs = live.liveCGWindowIDs,
                                                                      .appendNewAtTail = true,
                                                                  })
                   .items;
    } else {
        if (lastSelectedID_) promoteRecentID(*lastSelectedID_);
        if (const auto active = liveActiveID(live)) promoteRecentID(*active);
        rail = Reconciler::lockOrderFromUnlocked<OVRailWindowItem>(
            {
                .lastUnlockedSnapshot = lastUnlockedSnapshot_,
                .lastUnlockedSnapshotTime = lastUnlockedSnapshotTime_,
                .now = now,
                .maxSnapshotAge = lockOrderMaxSnapshotAge,
                .liveWindows = live.windows,
                .liveCGWindowIDs = live.liveCGWindowIDs,
            },
            [&] { return orderedByRecency(live.windows, mruIDs_, live.activeWindowID); });
        isLocked_ = true;
    }
    std::optional<size_t> index = firstIndexOf(rail, target->id);
    if (!index) {
        index = rail.size();
        rail.push_back(*target);
    }
    lockedRail_ = std::move(rail);
    placeCursor(*index, now);
    return lockedRail_[*index];
}

std::optional<OVRailWindowItem> OVLinearWindowRailState::fastFocusInLockedRail(std::string_view windowID,
                                                                               MonotonicTime now) {
    if (windowID.empty() || !isRailLocked(now)) return std::nullopt;
    const auto index = firstIndexOf(lockedRail_, windowID);
    if (!index) return std::nullopt;
    placeCursor(*index, now);
    return lockedRail_[*index];
}

std::optional<OVRailWindowItem> OVLinearWindowRailState::fastFocusFromRecentUnlockedSnapshot(
    std::string_view windowID, MonotonicTime now, std::chrono::nanoseconds maxAge) {
    if (windowID.empty() || isRailLocked(now) || !remembersRecentUnlockedOrder(now, maxAge)) return std::nullopt;
    const auto index = firstIndexOf(lastUnlockedSnapshot_, windowID);
    if (!index) return std::nullopt;
    if (lastSelectedID_) promoteRecentID(*lastSelectedID_);
    lockedRail_ = lastUnlockedSnapshot_;
    isLocked_ = true;
    placeCursor(*index, now);
    return lockedRail_[*index];
}

void OVLinearWindowRailState::recordExternalFocus(std::string_view windowID, MonotonicTime now) {
    if (windowID.empty()) return;
    promoteRecentID(windowID);
    isLocked_ = false;
    lockedRail_.clear();
    cursorIndex_ = 0;
    lastSelectedID_ = std::string(windowID);
    lastUnlockedSnapshot_.clear();
    lastUnlockedSnapshotTime_ = {};
    noteMutation(now);
}

bool OVLinearWindowRailState::removeWindow(std::string_view id) {
    if (id.empty()) return false;
    const bool mruChanged = std::erase(mruIDs_, id) > 0;
    const bool wasSelected = lastSelectedID_ == id;
    const auto firstRecentID = [&]() -> std::optional<std::string> {
        if (mruIDs_.empty()) return std::nullopt;
        return mruIDs_.front();
    };

    if (const auto removed = firstIndexOf(lockedRail_, id)) {
        lockedRail_.erase(lockedRail_.begin() + static_cast<std::ptrdiff_t>(*removed));
        const auto count = static_cast<int64_t>(lockedRail_.size());
        if (count == 0) {
            cursorIndex_ = 0;
            isLocked_ = false;
            if (wasSelected) lastSelectedID_ = firstRecentID();
            return true;
        }
        // The cursor keeps its item, or takes the one that followed the
        // removed item. The clamp matters only for a cursor that came from
        // outside already out of the rail: it never reads past either end.
        if (static_cast<int64_t>(*removed) < cursorIndex_) {
            --cursorIndex_;
        } else if (cursorIndex_ >= count) {
            cursorIndex_ = count - 1;
        }
        cursorIndex_ = clampedIndex(cursorIndex_, lockedRail_.size());
        if (wasSelected) lastSelectedID_ = lockedRail_[static_cast<size_t>(cursorIndex_)].id;
        return true;
    }

    if (!wasSelected) return mruChanged;
    if (!lockedRail_.empty() && isLocked_) {
        lastSelectedID_ = lockedRail_[static_cast<size_t>(clampedIndex(cursorIndex_, lockedRail_.size()))].id;
    } else {
        lastSelectedID_ = firstRecentID();
    }
    return true;
}

OVSharedEcosystemWindowRailPayload OVLinearWindowRailState::exportSharedPayload(int32_t senderPID,
                                                                                MonotonicTime now) const {
    Payload payload{
        .senderPID = senderPID,
        .updatedAtUptimeSeconds = Payload::uptimeSeconds(std::max(now, lastMutationTime_)),
        .mruIDs = mruIDs_,
        .lastSelectedID = lastSelectedID_,
    };
    if (isRailLocked(now)) {
        payload.lockedRailIDs.reserve(lockedRail_.size());
        for (const OVRailWindowItem& item : lockedRail_) payload.lockedRailIDs.push_back(item.id);
        payload.cursorIndex = cursorIndex_;
        payload.lastStepTimeSeconds = Payload::uptimeSeconds(lastStepTime_);
        payload.isLocked = true;
    }
    return payload;
}

bool OVLinearWindowRailState::applySharedPayload(const Payload& payload, std::span<const OVRailWindowItem> liveWindows,
                                                 MonotonicTime now) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // A payload stamped far in our future comes from a clock we do not share.
    static constexpr seconds maxFuture{5};
    static constexpr milliseconds newerMargin{2};
    static constexpr seconds siblingLockGrace{3};
    const MonotonicTime updatedAt = payload.updatedAt();
    const MonotonicTime stepAt = payload.lastStepAt();
    if (payload.version != Payload::currentVersion || !(updatedAt > MonotonicTime{}) || updatedAt > now + maxFuture) {
        return false;
    }
    const bool payloadLocked =
        payload.isLocked && now >= stepAt && now - stepAt < lockDuration_ && !payload.lockedRailIDs.empty();
    const bool localLocked = isRailLocked(now);
    if (localLocked && !payloadLocked && updatedAt <= lastStepTime_ + siblingLockGrace) return false;
    const bool newer = updatedAt > lastMutationTime_ + newerMargin;
    const bool siblingLock = payloadLocked && !localLocked && lastMutationTime_ <= updatedAt + siblingLockGrace;
    if (!newer && !siblingLock) return false;

    const size_t keptIDs = std::min(payload.mruIDs.size(), maxRecentIDs);
    mruIDs_.assign(payload.mruIDs.begin(), payload.mruIDs.begin() + static_cast<std::ptrdiff_t>(keptIDs));
    lastSelectedID_ = payload.lastSelectedID;
    noteMutation(updatedAt);

    std::vector<OVRailWindowItem> rail;
    int64_t cursor = payload.cursorIndex;
    if (payloadLocked) {
        std::unordered_map<std::string_view, const OVRailWindowItem*> live;
        for (const OVRailWindowItem& window : liveWindows) live.emplace(window.id, &window);
        std::unordered_set<std::string> seen;
        const Items sources[] = {lockedRail_, lastUnlockedSnapshot_};
        for (size_t k = 0; k < payload.lockedRailIDs.size(); ++k) {
            const std::string& id = payload.lockedRailIDs[k];
            if (const auto found = live.find(id); found != live.end() && !seen.contains(id)) {
                rail.push_back(*found->second);
                seen.insert(id);
                continue;
            }
            auto resolved = Reconciler::resolveTargetItem<OVRailWindowItem>(id, liveWindows, sources, nullptr);
            if (resolved && !seen.contains(resolved->id)) {
                seen.insert(resolved->id);
                rail.push_back(std::move(*resolved));
                continue;
            }
            if (static_cast<int64_t>(k) < payload.cursorIndex) cursor = std::max<int64_t>(0, cursor - 1);
        }
    }
    if (rail.empty()) {
        isLocked_ = false;
        lockedRail_.clear();
        cursorIndex_ = 0;
        return true;
    }
    lockedRail_ = std::move(rail);
    cursorIndex_ = clampedIndex(cursor, lockedRail_.size());
    lastStepTime_ = stepAt;
    isLocked_ = true;
    return true;
}

void OVLinearWindowRailState::promoteRecentID(std::string_view id) {
    if (id.empty()) return;
    const std::string promoted(id);  // the id may live in mruIDs_ itself
    std::erase(mruIDs_, promoted);
    mruIDs_.insert(mruIDs_.begin(), promoted);
    if (mruIDs_.size() > maxRecentIDs) mruIDs_.resize(maxRecentIDs);
}

void OVLinearWindowRailState::noteMutation(MonotonicTime now) { lastMutationTime_ = std::max(lastMutationTime_, now); }

void OVLinearWindowRailState::placeCursor(size_t index, MonotonicTime now) {
    cursorIndex_ = static_cast<int64_t>(index);
    lastStepTime_ = now;
    noteMutation(now);
    lastSelectedID_ = lockedRail_[index].id;
}

std::vector<OVRailWindowItem> OVLinearWindowRailState::orderedByRecency(
    std::span<const OVRailWindowItem> liveWindows, std::span<const std::string> recentIDs,
    std::optional<std::string_view> activeWindowID) {
    std::unordered_map<std::string_view, size_t> firstIndexByID;
    for (size_t i = 0; i < liveWindows.size(); ++i) firstIndexByID.try_emplace(liveWindows[i].id, i);

    std::vector<bool> taken(liveWindows.size(), false);
    std::vector<OVRailWindowItem> ordered;
    ordered.reserve(firstIndexByID.size());
    const auto take = [&](std::string_view id) {
        const auto found = firstIndexByID.find(id);
        if (found == firstIndexByID.end() || taken[found->second]) return;
        taken[found->second] = true;
        ordered.push_back(liveWindows[found->second]);
    };
    if (activeWindowID) take(*activeWindowID);
    for (const std::string& id : recentIDs) take(id);
    for (const OVRailWindowItem& window : liveWindows) take(window.id);
    return ordered;
}

}  // namespace orvane
