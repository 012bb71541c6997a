// The engine's enumeration: the platform reads around the pure assembly of
// RailEnumerationPolicy, and the known-window cache they share between runs.
#include <algorithm>

#include "host/rail/RailEnumerationPolicy.h"
#include "host/rail/WindowRailEngine.h"

namespace orvane {

namespace {

// Every window of every space, on screen or not, without desktop elements (16).
constexpr WindowListQuery allSpacesQuery{.onScreenOnly = false, .excludeDesktopElements = true};

}  // namespace

RailWindowsWithLiveIDs WindowRailEngine::enumerateRealRailWindowsWithCGIDs() {
    const auto list = windowServer_->windowList(allSpacesQuery);
    const auto scan =
        list ? RailEnumerationPolicy::scanWindowList(*list, ownPid_) : RailEnumerationPolicy::WindowListScan{};
    const auto displays = activeDisplayBounds();
    const KnownRailWindows known = prunedKnownWindows(scan.keptNumbers);
    const auto apps = workspace_->runningApplications();
    const auto candidates = RailEnumerationPolicy::candidateApps(apps, ownPid_, scan);
    const auto probes = probeCandidates(candidates);
    auto out = RailEnumerationPolicy::assemble({.candidates = candidates,
                                                .probes = probes,
                                                .knownWindows = &known,
                                                .displays = displays,
                                                .keptNumbers = &scan.keptNumbers});
    rememberKnownWindows(out.learned, out.minimized);
    return {.items = std::move(out.items), .liveCGWindowIDs = std::move(out.liveCGWindowIDs)};
}

std::vector<OVRailWindowItem> WindowRailEngine::enumerateRealRailWindows() {
    return enumerateRealRailWindowsWithCGIDs().items;
}

std::vector<std::vector<AXWindowProbe>> WindowRailEngine::probeCandidates(
    std::span<const CandidateApp> candidates) const {
    std::vector<std::vector<AXWindowProbe>> slots(candidates.size());
    if (candidates.empty()) return slots;
    // Each iteration writes its own slot only, and the call returns after
    // the last one: the slots need no lock of their own.
    const size_t width = std::min(candidates.size(), maxProbeWidth);
    runtime_.concurrentPerform(candidates.size(), width, [&](size_t index) {
        slots[index] = probes_.probeAXWindows(candidates[index].pid, RailWindowProbes::probeTimeout);
    });
    return slots;
}

KnownRailWindows WindowRailEngine::prunedKnownWindows(const WindowNumberSet& keptNumbers) {
    std::lock_guard guard(knownMetaLock_);
    std::erase_if(knownWindows_, [&](const auto& entry) { return !keptNumbers.contains(entry.first); });
    return knownWindows_;
}

void WindowRailEngine::rememberKnownWindows(const KnownRailWindows& learned, const WindowNumberSet& minimized) {
    if (learned.empty() && minimized.empty()) return;
    std::lock_guard guard(knownMetaLock_);
    for (int64_t number : minimized) knownWindows_.erase(number);
    for (const auto& [number, meta] : learned) knownWindows_[number] = meta;
}

}  // namespace orvane
