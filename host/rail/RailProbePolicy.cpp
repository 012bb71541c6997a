#include "host/rail/RailProbePolicy.h"

#include <cmath>

#include "host/rail/RailWindowRules.h"

namespace orvane {

namespace {

using Rules = RailWindowRules;
using ProbeTuning = RailProbePolicy::Tuning;

Rect rectOf(const OVRailWindowItem::Frame& frame) { return {frame.x, frame.y, frame.width, frame.height}; }

bool eligible(const AXWindowProbe& probe) {
    return probe.frame && Rules::isEligibleAXRailWindow(probe.role, probe.subrole, *probe.frame, probe.isMinimized);
}

// The front app's item that its focused window is, among several.
std::string chooseAmong(const std::vector<const OVRailWindowItem*>& sameApp, const AXWindowProbe& focused) {
    const std::string title = Rules::cleanRailTitle(focused.title, sameApp.front()->appName);
    if (focused.frame) {
        std::vector<const OVRailWindowItem*> near;
        for (const auto* item : sameApp) {
            if (Rules::isWithin(rectOf(item->frame), *focused.frame, ProbeTuning::activeFrameTolerance))
                near.push_back(item);
        }
        if (near.size() == 1) return near.front()->id;
        if (!near.empty()) {
            if (!title.empty()) {
                for (const auto* item : near) {
                    if (item->title == title) return item->id;
                }
            }
            return near.front()->id;
        }
    }
    if (!title.empty()) {
        for (const auto* item : sameApp) {
            if (item->title == title) return item->id;
        }
    }
    return sameApp.front()->id;
}

struct Scored {
    double score = 0;
    bool strong = false;
};

Scored score(const OVRailWindowItem& item, const AXWindowProbe& candidate, size_t candidates, bool avoidFocused) {
    Scored scored{.score = ProbeTuning::noFrameScore};
    bool close = false;
    if (candidate.frame) {
        const Rect target = rectOf(item.frame);
        const double sum = std::abs(candidate.frame->x - target.x) + std::abs(candidate.frame->y - target.y) +
                           std::abs(candidate.frame->width - target.width) +
                           std::abs(candidate.frame->height - target.height);
        close = Rules::isWithin(*candidate.frame, target, ProbeTuning::closeFrameTolerance);
        scored.score = close ? sum : ProbeTuning::farFrameScore + ProbeTuning::farFrameWeight * sum;
    }
    if (avoidFocused && candidate.isFocusedOrMain && candidates >= 2) scored.score += ProbeTuning::focusPenalty;
    const std::string title = Rules::cleanRailTitle(candidate.title, item.appName);
    if (!item.title.empty() && title == item.title) {
        scored.score -= ProbeTuning::titleBonus;
        scored.strong = true;
    } else if (!item.title.empty() && !title.empty()) {
        scored.score += ProbeTuning::titlePenalty;
        scored.strong = close && candidates == 1;
    } else {
        scored.strong = close || (candidates == 1 && item.isOnScreen);
    }
    return scored;
}

}  // namespace

std::optional<std::string> RailProbePolicy::resolveActiveWindowID(
    std::span<const OVRailWindowItem> items, int32_t frontPID,
    const std::function<std::vector<AXWindowProbe>()>& probeFrontApp) {
    std::vector<const OVRailWindowItem*> sameApp;
    for (const auto& item : items) {
        if (item.pid == frontPID && item.isOnScreen) sameApp.push_back(&item);
    }
    if (sameApp.empty()) {
        for (const auto& item : items) {
            if (item.isOnScreen) return item.id;
        }
        if (items.empty()) return std::nullopt;
        return items.front().id;
    }
    if (sameApp.size() == 1) return sameApp.front()->id;
    const std::vector<AXWindowProbe> probes = probeFrontApp ? probeFrontApp() : std::vector<AXWindowProbe>{};
    for (const auto& probe : probes) {
        if (eligible(probe) && probe.isFocusedOrMain) return chooseAmong(sameApp, probe);
    }
    return sameApp.front()->id;
}

std::optional<size_t> RailProbePolicy::matchProbe(const OVRailWindowItem& item, std::span<const AXWindowProbe> probes,
                                                  bool avoidFocused, bool strict) {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < probes.size(); ++i) {
        if (eligible(probes[i])) candidates.push_back(i);
    }
    if (candidates.empty() && strict) {
        for (size_t i = 0; i < probes.size(); ++i) {
            if (probes[i].role == "AXWindow" && !probes[i].isMinimized) candidates.push_back(i);
        }
    }
    std::optional<size_t> kept;
    Scored keptScore;
    for (size_t index : candidates) {
        const Scored scored = score(item, probes[index], candidates.size(), avoidFocused);
        if (!kept || scored.score < keptScore.score) {
            kept = index;
            keptScore = scored;
        }
    }
    if (kept && strict && !keptScore.strong) return std::nullopt;
    return kept;
}

}  // namespace orvane
