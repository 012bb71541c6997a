#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/common/TextUtilities.h"
#include "core/rail/OVFerrisRailIdentifiable.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// Matches a frozen rail against the windows that exist now, and finds the
// window a rail id means when that window may have changed its id (a browser
// window that came back with a new window-server number, a window on another
// space). Decides only; the rail state keeps the results. Every lookup by id
// goes through a map built once per call; only the search for stand-ins of a
// locked item whose id is gone looks at more than one window, and then only
// at the live windows of the item's own process.
//
// Input may come from a sibling app as it sent it: duplicate ids (the first
// counts), cursors outside the rail, window numbers of 0 or less and empty
// titles all give defined results.
struct OVFerrisRailReconciler {
    template <OVFerrisRailIdentifiable T>
    struct Reconciled {
        std::vector<T> items{};
        int64_t cursorIndex = 0;

        friend bool operator==(const Reconciled&, const Reconciled&) = default;
    };

    template <OVFerrisRailIdentifiable T>
    struct LockedItemsInput {
        std::span<const T> lockedItems{};
        int64_t cursorIndex = 0;  // any value; the result's cursor is always inside the result
        std::span<const T> liveWindows{};
        const WindowNumberSet* liveCGWindowIDs = nullptr;  // nullptr: not known
        bool appendNewAtTail = false;
    };

    // The locked items in their order, each replaced by its live window: the
    // one with its id; else, among the unclaimed live windows of its process
    // whose numbers do not contradict it, the only one with its trimmed
    // title, or the only one at all when the process had one locked and has
    // one live window; else the item itself when its window still exists off
    // the live list; else it is dropped, and a dropped item before the cursor
    // moves the cursor back. With appendNewAtTail the unmatched live windows
    // follow in their order, so new windows never reshuffle the frozen ones.
    template <OVFerrisRailIdentifiable T>
    [[nodiscard]] static Reconciled<T> reconcileLockedItems(const LockedItemsInput<T>& input);

    // The live window with that id; else, from the first fallback source that
    // knew the id, the live window of the same process that is the only one
    // with the remembered title, or the only window of a process that had only
    // this one, or the remembered item when its window still exists off the
    // live list. Nothing for an empty id.
    template <OVFerrisRailIdentifiable T>
    [[nodiscard]] static std::optional<T> resolveTargetItem(std::string_view windowID, std::span<const T> liveWindows,
                                                            std::span<const std::span<const T>> fallbackSources,
                                                            const WindowNumberSet* liveCGWindowIDs);

    template <OVFerrisRailIdentifiable T>
    struct UnlockedOrderInput {
        std::span<const T> lastUnlockedSnapshot{};
        MonotonicTime lastUnlockedSnapshotTime{};
        MonotonicTime now{};
        std::chrono::nanoseconds maxSnapshotAge{};  // inclusive
        std::span<const T> liveWindows{};
        const WindowNumberSet* liveCGWindowIDs = nullptr;  // nullptr: not known
    };

    // The order to freeze when the rail locks: the order the user last saw,
    // reconciled with the live windows (new ones at the tail), when it is at
    // most maxSnapshotAge old and not from the future and something of it is
    // left; otherwise what fallbackBuildOrdered builds. The fallback is called
    // at most once, before this returns.
    template <OVFerrisRailIdentifiable T, std::invocable F>
    requires std::convertible_to<std::invoke_result_t<F&>, std::vector<T>>
    [[nodiscard]] static std::vector<T> lockOrderFromUnlocked(const UnlockedOrderInput<T>& input,
                                                              F&& fallbackBuildOrdered);

  private:
    // Two windows may be the same one unless both carry a number and the
    // numbers differ.
    template <OVFerrisRailIdentifiable T>
    static bool numbersAgree(const T& a, const T& b) {
        return a.railWindowNumber() <= 0 || b.railWindowNumber() <= 0 || a.railWindowNumber() == b.railWindowNumber();
    }

    template <typename Key>
    static size_t countOf(const std::unordered_map<Key, size_t>& counts, const Key& key) {
        const auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    }
};

template <OVFerrisRailIdentifiable T>
auto OVFerrisRailReconciler::reconcileLockedItems(const LockedItemsInput<T>& input) -> Reconciled<T> {
    const std::span<const T> locked = input.lockedItems;
    const std::span<const T> live = input.liveWindows;
    if (locked.empty()) return {};

    std::unordered_set<std::string_view> lockedIDs;
    std::unordered_map<int32_t, size_t> lockedPIDCount;
    for (const T& item : locked) {
        lockedIDs.insert(item.railID());
        ++lockedPIDCount[item.railPID()];
    }
    std::unordered_map<std::string_view, size_t> liveIndexByID;
    std::unordered_map<int32_t, size_t> livePIDCount;
    // Live windows that may stand in for a locked item of another id, by
    // process, in list order: the first of their id, and an id that no locked
    // item keeps for itself.
    std::unordered_map<int32_t, std::vector<size_t>> openLiveByPID;
    for (size_t i = 0; i < live.size(); ++i) {
        ++livePIDCount[live[i].railPID()];
        if (!liveIndexByID.try_emplace(live[i].railID(), i).second) continue;
        if (!lockedIDs.contains(live[i].railID())) openLiveByPID[live[i].railPID()].push_back(i);
    }

    std::vector<bool> usedLive(live.size(), false);
    std::unordered_set<int64_t> usedNumbers;
    Reconciled<T> result;
    int64_t cursor = input.cursorIndex;
    const auto accept = [&](size_t j) {
        usedLive[j] = true;
        if (live[j].railWindowNumber() > 0) usedNumbers.insert(live[j].railWindowNumber());
        result.items.push_back(live[j]);
    };

    std::vector<size_t> candidates;
    for (size_t k = 0; k < locked.size(); ++k) {
        const T& item = locked[k];
        const auto sameID = liveIndexByID.find(item.railID());
        if (sameID != liveIndexByID.end() && !usedLive[sameID->second]) {
            accept(sameID->second);
            continue;
        }

        candidates.clear();
        if (const auto group = openLiveByPID.find(item.railPID()); group != openLiveByPID.end()) {
            for (size_t i : group->second) {
                if (!usedLive[i] && numbersAgree(item, live[i])) candidates.push_back(i);
            }
        }
        const std::string_view title = trimmedWhitespaceAndNewlines(item.railTitle());
        std::optional<size_t> titleMatch;
        size_t titleMatches = 0;
        for (size_t i : candidates) {
            if (!title.empty() && trimmedWhitespaceAndNewlines(live[i].railTitle()) == title) {
                titleMatch = i;
                ++titleMatches;
            }
        }
        if (titleMatches == 1) {
            accept(*titleMatch);
            continue;
        }
        if (countOf(lockedPIDCount, item.railPID()) == 1 && countOf(livePIDCount, item.railPID()) == 1 &&
            !candidates.empty()) {
            accept(candidates.front());
            continue;
        }
        const int64_t number = item.railWindowNumber();
        if (input.liveCGWindowIDs != nullptr && number > 0 && input.liveCGWindowIDs->contains(number) &&
            usedNumbers.insert(number).second) {
            result.items.push_back(item);
            continue;
        }
        // Dropped. The cursor only moves when it started above 0, so it never
        // goes below 0 and never overflows.
        if (static_cast<int64_t>(k) < input.cursorIndex) cursor = std::max<int64_t>(0, cursor - 1);
    }

    if (input.appendNewAtTail) {
        for (size_t i = 0; i < live.size(); ++i) {
            if (usedLive[i] || liveIndexByID.find(live[i].railID())->second != i) continue;
            const int64_t number = live[i].railWindowNumber();
            if (number > 0 && !usedNumbers.insert(number).second) continue;
            result.items.push_back(live[i]);
        }
    }

    if (result.items.empty()) return {};
    result.cursorIndex = std::clamp<int64_t>(cursor, 0, static_cast<int64_t>(result.items.size()) - 1);
    return result;
}

template <OVFerrisRailIdentifiable T>
std::optional<T> OVFerrisRailReconciler::resolveTargetItem(std::string_view windowID, std::span<const T> liveWindows,
                                                           std::span<const std::span<const T>> fallbackSources,
                                                           const WindowNumberSet* liveCGWindowIDs) {
    if (windowID.empty()) return std::nullopt;
    for (const T& window : liveWindows) {
        if (window.railID() == windowID) return window;
    }

    std::unordered_set<std::string_view> siblingIDs;
    for (const std::span<const T> source : fallbackSources) {
        const auto stale =
            std::find_if(source.begin(), source.end(), [&](const T& item) { return item.railID() == windowID; });
        if (stale == source.end()) continue;
        const int32_t pid = stale->railPID();
        const std::string_view title = trimmedWhitespaceAndNewlines(stale->railTitle());

        // The other windows the app had then are not this one, even if one of
        // them is now the app's only window.
        siblingIDs.clear();
        for (const T& item : source) {
            if (item.railPID() == pid && item.railID() != windowID) siblingIDs.insert(item.railID());
        }
        const T* onlyFresh = nullptr;
        size_t freshCount = 0;
        const T* titleMatch = nullptr;
        size_t titleMatches = 0;
        for (const T& window : liveWindows) {
            if (window.railPID() != pid || siblingIDs.contains(window.railID()) || !numbersAgree(*stale, window)) {
                continue;
            }
            onlyFresh = &window;
            ++freshCount;
            if (!title.empty() && trimmedWhitespaceAndNewlines(window.railTitle()) == title) {
                titleMatch = &window;
                ++titleMatches;
            }
        }
        if (titleMatches == 1) return *titleMatch;
        if (siblingIDs.empty() && freshCount == 1) return *onlyFresh;
        const int64_t number = stale->railWindowNumber();
        if (liveCGWindowIDs != nullptr && number > 0 && liveCGWindowIDs->contains(number)) return *stale;
    }
    return std::nullopt;
}

template <OVFerrisRailIdentifiable T, std::invocable F>
requires std::convertible_to<std::invoke_result_t<F&>, std::vector<T>> std::vector<T>
OVFerrisRailReconciler::lockOrderFromUnlocked(const UnlockedOrderInput<T>& input, F&& fallbackBuildOrdered) {
    const std::chrono::nanoseconds age = input.now - input.lastUnlockedSnapshotTime;
    if (!input.lastUnlockedSnapshot.empty() && input.now >= input.lastUnlockedSnapshotTime &&
        age <= input.maxSnapshotAge) {
        Reconciled<T> reconciled = reconcileLockedItems<T>({
            .lockedItems = input.lastUnlockedSnapshot,
            .cursorIndex = 0,
            .liveWindows = input.liveWindows,
            .liveCGWindowIDs = input.liveCGWindowIDs,
            .appendNewAtTail = true,
        });
        if (!reconciled.items.empty()) return std::move(reconciled.items);
    }
    return std::vector<T>(std::invoke(fallbackBuildOrdered));
}

}  // namespace orvane
