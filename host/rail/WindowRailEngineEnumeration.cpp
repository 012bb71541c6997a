// The engine's enumeration: the platform reads around the pure assembly of
// RailEnumerationPolicy, and the known-window cache they share between runs.
#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "host/rail/RailEnumerationPolicy.h"
#include "host/rail/WindowRailEngine.h"

namespace orvane {

namespace {

// Every window of every space, on screen or not, without desktop elements (16).
constexpr WindowListQuery allSpacesQuery{.onScreenOnly = false, .excludeDesktopElements = true};

}  // namespace

RailWindowsWithLiveIDs WindowRailEngine::enumerateRealRailWindowsWithCGIDs() {
    RailEnumerationPolicy::WindowListScan scan;
    std::vector<Rect> displays;
    KnownRailWindows known;
    std::vector<CandidateApp> candidates;
    RailEnumerationPolicy::RunContext run;
    std::optional<RailEnumerationPolicy::ShareFold> fold;
    std::mutex foldLock;
    std::vector<std::vector<AXWindowProbe>> probes;
    // What the probes work on is read while the first helper wakes up: its
    // wake-up then costs the probes nothing.
    const auto prepare = [&] {
        if (const auto list = windowServer_->windowList(allSpacesQuery)) {
            scan = RailEnumerationPolicy::scanWindowList(*list, ownPid_);
        }
        displays = activeDisplayBounds();
        known = prunedKnownWindows(scan.keptNumbers);
        const auto apps = workspace_->runningApplications();
        candidates = RailEnumerationPolicy::candidateApps(apps, ownPid_, scan);
        run = {.knownWindows = &known, .displays = displays};
        if (scan.numbersRepeat) {
            probes.resize(candidates.size());
        } else {
            fold.emplace(candidates.size(), scan.keptNumbers);
        }
        return candidates.size();
    };
    // Each app's share is built and taken in where its probes were read,
    // while slower apps are still being asked, so that the caller is left
    // with only the ranking. A list whose numbers repeat makes the shares
    // depend on each other: its probes are kept, and the shares are built in
    // order once every app has answered.
    runtime_.concurrentPerformAfter(maxProbeWidth, prepare, [&](size_t index) {
        auto read = probes_.probeAXWindows(candidates[index].pid, RailWindowProbes::probeTimeout);
        if (scan.numbersRepeat) {
            probes[index] = std::move(read);
            return;
        }
        auto share = RailEnumerationPolicy::assembleApp(candidates[index], read, run);
        std::lock_guard guard(foldLock);
        fold->add(index, std::move(share));
    });
    auto out = scan.numbersRepeat ? RailEnumerationPolicy::assemble({.candidates = candidates,
                                                                     .probes = probes,
                                                                     .knownWindows = &known,
                                                                     .displays = displays,
                                                                     .keptNumbers = &scan.keptNumbers})
                                  : std::move(*fold).finish();
    rememberKnownWindows(out.learned, out.minimized);
    return {.items = std::move(out.items), .liveCGWindowIDs = std::move(out.liveCGWindowIDs)};
}

std::vector<OVRailWindowItem> WindowRailEngine::enumerateRealRailWindows() {
    return enumerateRealRailWindowsWithCGIDs().items;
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
