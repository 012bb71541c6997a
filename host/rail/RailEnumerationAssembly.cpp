// The per-app half of an enumeration: each candidate's accessibility windows
// joined to its list entries, named, and ranked with everyone else's.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "host/rail/RailEnumerationPolicy.h"
#include "host/rail/RailWindowRules.h"

namespace orvane {

namespace {

using Rules = RailWindowRules;
using Tuning = RailEnumerationPolicy::Tuning;

OVRailWindowItem itemOf(const CandidateApp& app, std::string id, int64_t number, std::string title, const Rect& frame,
                        bool isOnScreen) {
    return {.id = std::move(id),
            .windowNumber = number,
            .pid = app.pid,
            .appName = app.appName,
            .bundleID = app.bundleID,
            .title = std::move(title),
            .frame = {frame.x, frame.y, frame.width, frame.height},
            .isOnScreen = isOnScreen};
}

bool matchesAnyFrame(const Rect& rect, const std::vector<Rect>& frames) {
    for (const auto& frame : frames) {
        if (Rules::isWithin(rect, frame, Tuning::minimisedMatchTolerance)) return true;
    }
    return false;
}

// One candidate's run: reads its probes and entries, writes items, learned
// windows and minimised numbers into the app's share.
class AppAssembly {
  public:
    AppAssembly(const CandidateApp& app, std::span<const AXWindowProbe> probes,
                const RailEnumerationPolicy::RunContext& run, RailEnumerationPolicy::AppShare& share)
        : app_(app), probes_(probes), run_(run), out_(share), ranked_(share.ranked) {}

    void run() {
        sortProbes();
        noteMinimised();
        const auto titles = eligibleTitles();
        std::vector<bool> taken(app_.cgEntries.size(), false);
        std::unordered_map<std::string, size_t> ordinals;
        for (size_t k = 0; k < eligible_.size(); ++k) {
            const AXWindowProbe& probe = *eligible_[k];
            const std::string& title = titles[k];
            if (auto chosen = chooseEntry(*probe.frame, title, taken)) {
                taken[*chosen] = true;
                addMatched(app_.cgEntries[*chosen], probe, title);
                continue;
            }
            std::string id = fmt::format("pid:{}:main", app_.pid);
            if (eligible_.size() != 1) {
                const size_t count = title.empty() ? 0 : titleCounts_[title];
                const size_t ordinal = count >= 2 ? ordinals[title]++ : 0;
                id = fmt::format("pid:{}:ax:{}", app_.pid,
                                 RailEnumerationPolicy::axWindowKey(title, count, ordinal, *probe.frame, k));
            }
            ranked_.push_back({.item = itemOf(app_, std::move(id), 0, title, *probe.frame, false)});
        }
        addLeftovers(taken);
    }

  private:
    void sortProbes() {
        for (const auto& probe : probes_) {
            if (probe.frame &&
                Rules::isEligibleAXRailWindow(probe.role, probe.subrole, *probe.frame, probe.isMinimized)) {
                eligible_.push_back(&probe);
            }
            if (probe.isMinimized && probe.frame) minimizedFrames_.push_back(*probe.frame);
        }
    }

    void noteMinimised() {
        if (minimizedFrames_.empty()) return;
        const auto& entries = app_.cgEntries;
        const bool allMinimised = eligible_.empty() && minimizedFrames_.size() >= entries.size();
        for (const auto& entry : entries) {
            if (allMinimised || matchesAnyFrame(entry.rect, minimizedFrames_)) out_.minimized.insert(entry.wid);
        }
    }

    std::vector<std::string> eligibleTitles() {
        std::vector<std::string> titles;
        titles.reserve(eligible_.size());
        for (const auto* probe : eligible_) {
            titles.push_back(Rules::cleanRailTitle(probe->title, app_.appName));
            if (!titles.back().empty()) ++titleCounts_[titles.back()];
        }
        return titles;
    }

    // The entries' names are normalised only once a window's geometry
    // matched no entry, which on one space is rare.
    std::optional<size_t> chooseEntry(const Rect& frame, const std::string& title, const std::vector<bool>& taken) {
        if (auto byGeometry = RailEnumerationPolicy::chooseEntryByGeometry(frame, app_.cgEntries, taken)) {
            return byGeometry;
        }
        if (names_.empty()) {
            names_.reserve(app_.cgEntries.size());
            for (const auto& entry : app_.cgEntries) {
                names_.push_back(Rules::lowercased(Rules::cleanRailTitle(entry.cgName, app_.appName)));
            }
        }
        return RailEnumerationPolicy::chooseEntry(frame, title, app_.cgEntries, names_, taken);
    }

    void addMatched(const CGWindowEntry& entry, const AXWindowProbe& probe, const std::string& title) {
        const bool onStage = Rules::isFullOnStage(entry.rect, entry.isOnScreen);
        const bool strip = Rules::isStripWindow(entry.rect, entry.isOnScreen);
        ranked_.push_back(
            {.item = itemOf(app_, fmt::format("wid:{}", entry.wid), entry.wid, title, *probe.frame, onStage || strip),
             .isFullOnStage = onStage,
             .isStageStrip = strip,
             .stripY = strip ? entry.rect.y : Tuning::noStripY,
             .cgZIndex = entry.zIndex});
        out_.learned[entry.wid] = {.pid = app_.pid, .title = title, .frame = *probe.frame};
    }

    void addLeftovers(const std::vector<bool>& taken) {
        std::vector<CrossSpaceCGWindowInfo> leftovers;
        for (size_t i = 0; i < app_.cgEntries.size(); ++i) {
            const auto& entry = app_.cgEntries[i];
            if (taken[i] || isMinimised(entry.wid)) continue;
            leftovers.push_back({entry.wid, entry.rect, entry.isOnScreen, entry.zIndex, entry.cgName});
        }
        if (leftovers.empty()) return;
        // Only the leftovers are asked about, so only they are looked up,
        // rather than walking the whole cache for every app.
        const KnownRailWindows& cache = *run_.knownWindows;
        WindowNumberSet known;
        for (const auto& leftover : leftovers) {
            const auto cached = cache.find(leftover.wid);
            if (cached != cache.end() && cached->second.pid == app_.pid) known.insert(leftover.wid);
        }
        for (const auto& window : RailEnumerationPolicy::selectCrossSpaceWindows(
                 leftovers, run_.displays, minimizedFrames_, known, !eligible_.empty())) {
            const auto cached = cache.find(window.wid);
            const bool hasCache = cached != cache.end();
            std::string title = hasCache ? cached->second.title : std::string();
            if (title.empty()) title = Rules::cleanRailTitle(window.cgName, app_.appName);
            if (title.empty()) title = app_.appName;
            const Rect frame = hasCache ? cached->second.frame : window.rect;
            ranked_.push_back(
                {.item = itemOf(app_, fmt::format("wid:{}", window.wid), window.wid, std::move(title), frame, false),
                 .cgZIndex = window.zIndex});
        }
    }

    bool isMinimised(int64_t number) const {
        return out_.minimized.contains(number) ||
               (run_.minimizedBefore != nullptr && run_.minimizedBefore->contains(number));
    }

    const CandidateApp& app_;
    std::span<const AXWindowProbe> probes_;
    const RailEnumerationPolicy::RunContext& run_;
    RailEnumerationPolicy::AppShare& out_;
    std::vector<RankedItem>& ranked_;
    std::vector<const AXWindowProbe*> eligible_;
    std::vector<Rect> minimizedFrames_;
    std::unordered_map<std::string, size_t> titleCounts_;
    std::vector<std::string> names_;
};

}  // namespace

RailEnumerationPolicy::AppShare RailEnumerationPolicy::assembleApp(const CandidateApp& app,
                                                                   std::span<const AXWindowProbe> probes,
                                                                   const RunContext& run) {
    static const KnownRailWindows noWindows;
    RunContext checked = run;
    if (checked.knownWindows == nullptr) checked.knownWindows = &noWindows;
    AppShare share;
    AppAssembly(app, probes, checked, share).run();
    return share;
}

RailEnumerationPolicy::Output RailEnumerationPolicy::combine(std::vector<AppShare> shares,
                                                             const WindowNumberSet& keptNumbers) {
    ShareFold fold(shares.size(), keptNumbers);
    for (size_t k = 0; k < shares.size(); ++k) fold.add(k, std::move(shares[k]));
    return std::move(fold).finish();
}

RailEnumerationPolicy::ShareFold::ShareFold(size_t candidates, const WindowNumberSet& keptNumbers)
    : keptNumbers_(keptNumbers), ranked_(candidates) {}

void RailEnumerationPolicy::ShareFold::add(size_t index, AppShare share) {
    if (!started_) {
        out_.liveCGWindowIDs = keptNumbers_;
        out_.learned.reserve(keptNumbers_.size());
        started_ = true;
    }
    ranked_[index] = std::move(share.ranked);
    out_.learned.merge(share.learned);
    // What stays behind is a number an earlier share also learned (the list
    // repeats it): the later share's word wins.
    for (auto& [number, meta] : share.learned) out_.learned.insert_or_assign(number, std::move(meta));
    for (int64_t number : share.minimized) out_.liveCGWindowIDs.erase(number);
    out_.minimized.merge(share.minimized);
}

RailEnumerationPolicy::Output RailEnumerationPolicy::ShareFold::finish() && {
    if (!started_) out_.liveCGWindowIDs = keptNumbers_;
    std::vector<RankedItem*> items;
    size_t count = 0;
    for (const auto& share : ranked_) count += share.size();
    items.reserve(count);
    for (auto& share : ranked_) {
        for (auto& item : share) items.push_back(&item);
    }
    out_.items = rank(std::move(items));
    return std::move(out_);
}

RailEnumerationPolicy::Output RailEnumerationPolicy::assemble(const Input& input) {
    static const WindowNumberSet noNumbers;
    WindowNumberSet minimizedBefore;
    const RunContext run{
        .knownWindows = input.knownWindows, .displays = input.displays, .minimizedBefore = &minimizedBefore};
    std::vector<AppShare> shares;
    shares.reserve(input.candidates.size());
    for (size_t k = 0; k < input.candidates.size(); ++k) {
        const auto probes = k < input.probes.size() ? std::span<const AXWindowProbe>(input.probes[k])
                                                    : std::span<const AXWindowProbe>();
        shares.push_back(assembleApp(input.candidates[k], probes, run));
        minimizedBefore.insert(shares.back().minimized.begin(), shares.back().minimized.end());
    }
    return combine(std::move(shares), input.keptNumbers != nullptr ? *input.keptNumbers : noNumbers);
}

}  // namespace orvane
