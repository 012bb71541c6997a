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
    auto out = probeAndAssemble(
        {.candidates = candidates, .knownWindows = &known, .displays = displays, .keptNumbers = &scan.keptNumbers},
        scan.numbersRepeat);
    rememberKnownWindows(out.learned, out.minimized);
    return {.items = std::move(out.items), .liveCGWindowIDs = std::move(out.liveCGWindowIDs)};
}

std::vector<OVRailWindowItem> WindowRailEngine::enumerateRealRailWindows() {
    return enumerateRealRailWindowsWithCGIDs().items;
}

RailEnumerationPolicy::Output WindowRailEngine::probeAndAssemble(const RailEnumerationPolicy::Input& input,
                                                                 bool numbersRepeat) const {
    const auto& candidates = input.candidates;
    const RailEnumerationPolicy::RunContext run{.knownWindows = input.knownWindows, .displays = input.displays};
    std::vector<RailEnumerationPolicy::AppShare> shares(candidates.size());
    std::vector<std::vector<AXWindowProbe>> probes(numbersRepeat ? candidates.size() : 0);
    // Each iteration writes its own slot only, and the call returns after
    // the last one: the slots need no lock of their own. An app's share is
    // built where its probes were read, while slower apps are still being
    // asked, so that the caller is left with only the ranking; a list whose
    // numbers repeat makes the shares depend on each other, and they are
    // built in order once every app has answered.
    const size_t width = std::min(candidates.size(), maxProbeWidth);
    if (!candidates.empty()) {
        runtime_.concurrentPerform(candidates.size(), width, [&](size_t index) {
            auto read = probes_.probeAXWindows(candidates[index].pid, RailWindowProbes::probeTimeout);
            if (numbersRepeat) {
                probes[index] = std::move(read);
            } else {
                shares[index] = RailEnumerationPolicy::assembleApp(candidates[index], read, run);
            }
        });
    }
    if (numbersRepeat) {
        auto ordered = input;
        ordered.probes = probes;
        return RailEnumerationPolicy::assemble(ordered);
    }
    return RailEnumerationPolicy::combine(std::move(shares), *input.keptNumbers);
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
