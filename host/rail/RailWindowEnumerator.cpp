#include "host/rail/RailWindowEnumerator.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "host/rail/RailWindowRules.h"

namespace orvane {

namespace {

// Every window of every space, on screen or not, without desktop elements (16).
constexpr WindowListQuery allSpacesQuery{.onScreenOnly = false, .excludeDesktopElements = true};

}  // namespace

RailWindowEnumerator::RailWindowEnumerator(Parts parts, const RailWindowProbes& probes)
    : runtime_(parts.runtime),
      windowServer_(std::move(parts.windowServer)),
      workspace_(std::move(parts.workspace)),
      ownPid_(parts.ownPid),
      probes_(probes) {}

RailWindowsWithLiveIDs RailWindowEnumerator::enumerate() {
    RailEnumerationPolicy::WindowListScan scan;
    std::vector<Rect> displays;
    KnownRailWindows known;
    std::vector<CandidateApp> candidates;
    RailEnumerationPolicy::RunContext run;
    std::optional<RailEnumerationPolicy::ShareFold> fold;
    std::mutex foldLock;
    std::vector<std::vector<AXWindowProbe>> probes;
    std::vector<size_t> order;
    std::vector<uint64_t> probeNs;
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
        order = slowestProbesFirst(candidates);
        probeNs.assign(candidates.size(), 0);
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
    runtime_.concurrentPerformAfter(maxProbeWidth, prepare, [&](size_t claim) {
        const size_t index = order[claim];
        const uint64_t started = runtime_.clock().monotonicNs();
        auto read = probes_.probeAXWindows(candidates[index].pid, RailWindowProbes::probeTimeout);
        probeNs[index] = runtime_.clock().monotonicNs() - started;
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
    rememberProbeTimes(candidates, probeNs);
    return {.items = std::move(out.items), .liveCGWindowIDs = std::move(out.liveCGWindowIDs)};
}

std::vector<size_t> RailWindowEnumerator::slowestProbesFirst(const std::vector<CandidateApp>& candidates) const {
    std::vector<uint64_t> last(candidates.size(), 0);
    {
        std::lock_guard guard(probeTimesLock_);
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (auto found = lastProbeNs_.find(candidates[i].pid); found != lastProbeNs_.end()) last[i] = found->second;
        }
    }
    std::vector<size_t> order(candidates.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Apps not timed yet (a new app) come after the timed ones, in list order.
    std::ranges::stable_sort(order, std::greater{}, [&](size_t i) { return last[i]; });
    return order;
}

void RailWindowEnumerator::rememberProbeTimes(const std::vector<CandidateApp>& candidates,
                                              const std::vector<uint64_t>& probeNs) {
    std::lock_guard guard(probeTimesLock_);
    // Only the apps of this run: a quit app's pid is not kept.
    lastProbeNs_.clear();
    for (size_t i = 0; i < candidates.size(); ++i) lastProbeNs_[candidates[i].pid] = probeNs[i];
}

KnownRailWindows RailWindowEnumerator::prunedKnownWindows(const WindowNumberSet& keptNumbers) {
    std::lock_guard guard(knownLock_);
    std::erase_if(knownWindows_, [&](const auto& entry) { return !keptNumbers.contains(entry.first); });
    return knownWindows_;
}

void RailWindowEnumerator::rememberKnownWindows(const KnownRailWindows& learned, const WindowNumberSet& minimized) {
    if (learned.empty() && minimized.empty()) return;
    std::lock_guard guard(knownLock_);
    for (int64_t number : minimized) knownWindows_.erase(number);
    for (const auto& [number, meta] : learned) knownWindows_[number] = meta;
}

std::vector<Rect> RailWindowEnumerator::activeDisplayBounds() const {
    std::vector<Rect> bounds;
    for (uint32_t display : windowServer_->activeDisplays()) {
        if (bounds.size() == WindowServer::maxActiveDisplays) break;
        const auto rect = windowServer_->displayBounds(display);
        const auto usable = rect ? RailWindowRules::usableFrame(*rect) : std::nullopt;
        if (usable && usable->width > 0 && usable->height > 0) bounds.push_back(*usable);
    }
    if (!bounds.empty()) return bounds;
    const auto main = windowServer_->displayBounds(windowServer_->mainDisplayID());
    const auto usable = main ? RailWindowRules::usableFrame(*main) : std::nullopt;
    if (usable && usable->width > 0 && usable->height > 0) bounds.push_back(*usable);
    return bounds;
}

void RailWindowEnumerator::forgetWindow(int64_t windowNumber) {
    std::lock_guard guard(knownLock_);
    knownWindows_.erase(windowNumber);
}

}  // namespace orvane
