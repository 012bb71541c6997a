#include "host/rail/RailEnumerationPolicy.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "core/common/Utf8.h"
#include "host/rail/RailWindowRules.h"

namespace orvane {

namespace {

using Rules = RailWindowRules;
using Tuning = RailEnumerationPolicy::Tuning;

bool near(double value, double target, double tolerance) { return std::abs(value - target) <= tolerance; }

// An off-screen entry that is no real window: an untitled strip along the
// menu bar, or a placeholder square at the left edge.
bool isPhantom(const Rect& rect, std::string_view name) {
    const bool menuBarStrip = name.empty() && near(rect.height, 30, 4) && rect.y <= 4;
    const bool placeholder = near(rect.x, 0, 1) && ((near(rect.width, 500, 1) && near(rect.height, 500, 1)) ||
                                                    (near(rect.width, 64, 1) && near(rect.height, 64, 1)));
    return menuBarStrip || placeholder;
}

// The geometry score of an entry against a frame: the summed differences,
// when each is within the tolerance.
std::optional<double> geometryScore(const Rect& frame, const Rect& rect) {
    if (!Rules::isWithin(frame, rect, Tuning::geometryMatchTolerance)) return std::nullopt;
    return std::abs(frame.x - rect.x) + std::abs(frame.y - rect.y) + std::abs(frame.width - rect.width) +
           std::abs(frame.height - rect.height);
}

int shapeRank(const CGWindowEntry& entry) {
    if (Rules::isFullOnStage(entry.rect, entry.isOnScreen)) return 0;
    if (Rules::isStripWindow(entry.rect, entry.isOnScreen)) return 1;
    return 2;
}

template <class Score>
std::optional<size_t> lowestScore(size_t count, const std::vector<bool>& taken, Score score) {
    std::optional<size_t> best;
    double bestScore = 0;
    for (size_t i = 0; i < count; ++i) {
        if (taken[i]) continue;
        const std::optional<double> value = score(i);
        if (value && (!best || *value < bestScore)) {
            best = i;
            bestScore = *value;
        }
    }
    return best;
}

template <class Pred>
std::optional<size_t> firstUntaken(std::span<const CGWindowEntry> entries, const std::vector<bool>& taken, Pred pred) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!taken[i] && pred(entries[i])) return i;
    }
    return std::nullopt;
}

bool matchesAny(const Rect& rect, std::span<const Rect> frames, double tolerance) {
    return std::any_of(frames.begin(), frames.end(),
                       [&](const Rect& frame) { return Rules::isWithin(rect, frame, tolerance); });
}

bool looksVisible(const Rect& rect, std::span<const Rect> displays) {
    if (rect.width < 300 || rect.height < 200) return false;
    if (displays.empty()) return rect.x >= -40 && rect.y >= 0;
    return std::any_of(displays.begin(), displays.end(), [&](const Rect& display) {
        const Rect overlap = rect.intersection(display);
        return overlap.width >= 80 && overlap.height >= 80;
    });
}

bool looksLikeStripThumbnail(const Rect& rect, std::span<const Rect> displays) {
    if (rect.width < 72 || rect.width >= 260 || rect.height < 72 || rect.height >= 220) return false;
    if (displays.empty()) return rect.x >= 0 && rect.x <= 64;
    return std::any_of(displays.begin(), displays.end(), [&](const Rect& display) {
        return rect.x >= display.x && rect.x <= display.x + 64 && rect.maxY() > display.y && rect.y < display.maxY();
    });
}

}  // namespace

std::optional<CGWindowEntry> RailEnumerationPolicy::keptEntry(const WindowListEntry& entry, int64_t zIndex,
                                                              int32_t ownPid) {
    if (!entry.layer || *entry.layer != 0) return std::nullopt;
    if (entry.alpha && !(*entry.alpha > Tuning::minListAlpha)) return std::nullopt;
    if (!entry.ownerPid || *entry.ownerPid < 1 || *entry.ownerPid == ownPid) return std::nullopt;
    if (Rules::isExcludedOwnerName(entry.ownerName.value_or(""))) return std::nullopt;
    const auto rect = entry.bounds ? Rules::usableFrame(*entry.bounds) : std::nullopt;
    if (!rect || rect->width < Tuning::minListWidth || rect->height < Tuning::minListHeight) return std::nullopt;
    const std::string_view name = entry.name ? std::string_view(*entry.name) : std::string_view();
    if (!entry.isOnScreen && isPhantom(*rect, name)) return std::nullopt;
    if (!entry.number || *entry.number < 1) return std::nullopt;
    return CGWindowEntry{.wid = *entry.number,
                         .pid = *entry.ownerPid,
                         .rect = *rect,
                         .isOnScreen = entry.isOnScreen,
                         .zIndex = zIndex,
                         .cgName = std::string(name)};
}

RailEnumerationPolicy::WindowListScan RailEnumerationPolicy::scanWindowList(std::span<const WindowListEntry> list,
                                                                            int32_t ownPid) {
    WindowListScan scan;
    scan.keptNumbers.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        auto kept = keptEntry(list[i], static_cast<int64_t>(i), ownPid);
        if (!kept) continue;
        if (!scan.keptNumbers.insert(kept->wid).second) scan.numbersRepeat = true;
        scan.entriesByPid[kept->pid].push_back(std::move(*kept));
    }
    return scan;
}

std::vector<CandidateApp> RailEnumerationPolicy::candidateApps(std::span<const RunningApplication> apps, int32_t ownPid,
                                                               const WindowListScan& scan) {
    std::vector<CandidateApp> candidates;
    for (const auto& app : apps) {
        if (app.pid <= 0 || app.pid == ownPid || app.activationPolicy != ActivationPolicy::regular ||
            app.isTerminated) {
            continue;
        }
        CandidateApp candidate{
            .pid = app.pid, .appName = app.localizedName.value_or(""), .bundleID = app.bundleIdentifier.value_or("")};
        if (Rules::isExcludedOwnerName(candidate.appName) || Rules::isEcosystemBundleID(candidate.bundleID)) continue;
        // Names go into items and titles that are sent as JSON.
        candidate.appName = utf8::wellFormed(candidate.appName);
        candidate.bundleID = utf8::wellFormed(candidate.bundleID);
        if (auto found = scan.entriesByPid.find(app.pid); found != scan.entriesByPid.end()) {
            candidate.cgEntries = found->second;
        }
        if (candidate.cgEntries.empty() && !app.isHidden) continue;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::optional<size_t> RailEnumerationPolicy::chooseEntryByGeometry(const Rect& frame,
                                                                   std::span<const CGWindowEntry> entries,
                                                                   const std::vector<bool>& taken) {
    return lowestScore(entries.size(), taken, [&](size_t i) { return geometryScore(frame, entries[i].rect); });
}

std::optional<size_t> RailEnumerationPolicy::chooseEntry(const Rect& frame, std::string_view title,
                                                         std::span<const CGWindowEntry> entries,
                                                         std::span<const std::string> names,
                                                         const std::vector<bool>& taken) {
    const size_t count = entries.size();
    if (auto byGeometry = chooseEntryByGeometry(frame, entries, taken)) return byGeometry;
    if (!title.empty()) {
        const std::string lower = Rules::lowercased(title);
        auto byTitle = lowestScore(count, taken, [&](size_t i) -> std::optional<double> {
            const std::string& name = names[i];
            if (name.empty()) return std::nullopt;
            const int shape = shapeRank(entries[i]);
            if (name == lower) return shape;
            if (name.starts_with(lower) || lower.starts_with(name)) return 10 + shape;
            return std::nullopt;
        });
        if (byTitle) return byTitle;
    }
    if (auto onStage = firstUntaken(
            entries, taken, [](const CGWindowEntry& e) { return Rules::isFullOnStage(e.rect, e.isOnScreen); })) {
        return onStage;
    }
    if (auto strip = firstUntaken(entries, taken,
                                  [](const CGWindowEntry& e) { return Rules::isStripWindow(e.rect, e.isOnScreen); })) {
        return strip;
    }
    if (auto named = firstUntaken(entries, taken, [](const CGWindowEntry& e) { return !e.cgName.empty(); })) {
        return named;
    }
    if (count == 1 && !taken[0]) return 0;
    return std::nullopt;
}

std::string RailEnumerationPolicy::axWindowKey(std::string_view title, size_t titleCount, size_t ordinal,
                                               const Rect& frame, size_t eligibleIndex) {
    if (!title.empty()) {
        if (titleCount <= 1) return std::string(title);
        return fmt::format("{}:{}", title, ordinal);
    }
    // Usable frames lie within ±1e9, so both sizes fit an integer.
    return fmt::format("{}x{}:{}", static_cast<int64_t>(std::trunc(frame.width)),
                       static_cast<int64_t>(std::trunc(frame.height)), eligibleIndex);
}

std::vector<CrossSpaceCGWindowInfo> RailEnumerationPolicy::selectCrossSpaceWindows(
    std::span<const CrossSpaceCGWindowInfo> leftovers, std::span<const Rect> displays,
    std::span<const Rect> minimizedFrames, const WindowNumberSet& knownWindowIDs, bool hasEligibleAXWindows) {
    // An app that shows only minimised windows has nothing on another space.
    if (!hasEligibleAXWindows && !minimizedFrames.empty() && minimizedFrames.size() >= leftovers.size()) return {};
    std::vector<CrossSpaceCGWindowInfo> selected;
    std::vector<bool> taken(leftovers.size(), false);
    for (size_t i = 0; i < leftovers.size(); ++i) {
        if (!knownWindowIDs.contains(leftovers[i].wid)) continue;
        selected.push_back(leftovers[i]);
        taken[i] = true;
    }
    for (size_t i = 0; i < leftovers.size(); ++i) {
        const Rect& rect = leftovers[i].rect;
        if (taken[i] || rect.width < 640 || rect.height < 400) continue;
        if (!matchesAny(rect, displays, Tuning::displayMatchTolerance)) continue;
        selected.push_back(leftovers[i]);
        taken[i] = true;
    }
    if (hasEligibleAXWindows || !selected.empty()) return selected;
    const CrossSpaceCGWindowInfo* front = nullptr;
    for (const auto& leftover : leftovers) {
        if (!looksVisible(leftover.rect, displays) && !looksLikeStripThumbnail(leftover.rect, displays)) continue;
        if (front == nullptr || leftover.zIndex < front->zIndex) front = &leftover;
    }
    if (front != nullptr) selected.push_back(*front);
    return selected;
}

bool RailEnumerationPolicy::ranksBefore(const RankedItem& a, const RankedItem& b) {
    if (a.isFullOnStage != b.isFullOnStage) return a.isFullOnStage;
    if (!a.isFullOnStage) {
        if (a.isStageStrip != b.isStageStrip) return a.isStageStrip;
        if (a.isStageStrip && std::abs(a.stripY - b.stripY) > Tuning::stripRowTolerance) return a.stripY < b.stripY;
    }
    if (a.cgZIndex != b.cgZIndex) return a.cgZIndex < b.cgZIndex;
    return a.item.id < b.item.id;
}

std::vector<OVRailWindowItem> RailEnumerationPolicy::rank(std::vector<RankedItem> items) {
    std::vector<RankedItem*> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = &items[i];
    return rank(std::move(order));
}

std::vector<OVRailWindowItem> RailEnumerationPolicy::rank(std::vector<RankedItem*> order) {
    // The strip rows' tolerance makes the order not quite transitive; the
    // merge sort still only compares elements in range and keeps ties.
    // Pointers are sorted rather than the items, which are costly to move;
    // the same sort makes the same comparisons, so the order is the same.
    std::stable_sort(order.begin(), order.end(),
                     [](const RankedItem* a, const RankedItem* b) { return ranksBefore(*a, *b); });
    std::vector<OVRailWindowItem> ranked;
    ranked.reserve(order.size());
    for (RankedItem* item : order) ranked.push_back(std::move(item->item));
    return ranked;
}

}  // namespace orvane
