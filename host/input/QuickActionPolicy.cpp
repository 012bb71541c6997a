#include "host/input/QuickActionPolicy.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvane {

namespace {

using Shortcut = QuickActionPolicy::Shortcut;
constexpr uint64_t cmd = QuickActionPolicy::commandFlag;
constexpr uint64_t shift = QuickActionPolicy::shiftFlag;
constexpr uint64_t ctrl = QuickActionPolicy::controlFlag;

}  // namespace

std::optional<Shortcut> QuickActionPolicy::shortcut(QuickMacAction action) {
    switch (action) {
        case QuickMacAction::missionControl: return Shortcut{upArrowKey, ctrl};
        case QuickMacAction::spotlight: return Shortcut{49, cmd};
        case QuickMacAction::switchApp: return Shortcut{tabKey, cmd};
        case QuickMacAction::copy: return Shortcut{8, cmd};
        case QuickMacAction::paste: return Shortcut{9, cmd};
        case QuickMacAction::undo: return Shortcut{6, cmd};
        case QuickMacAction::redo: return Shortcut{6, cmd | shift};
        case QuickMacAction::escape: return Shortcut{53, 0};
        case QuickMacAction::back: return Shortcut{33, cmd};
        case QuickMacAction::forward: return Shortcut{30, cmd};
        case QuickMacAction::screenshot: return Shortcut{21, cmd | shift};
        case QuickMacAction::closeWindow: return Shortcut{keyW, cmd};
        case QuickMacAction::nextTab: return Shortcut{30, cmd | shift};
        case QuickMacAction::prevTab: return Shortcut{33, cmd | shift};
        case QuickMacAction::spaceSwitchLeft: return Shortcut{123, ctrl};
        case QuickMacAction::spaceSwitchRight: return Shortcut{124, ctrl};
        case QuickMacAction::showDesktop: return Shortcut{103, 0};
        case QuickMacAction::appExpose: return Shortcut{125, ctrl};
        case QuickMacAction::minimizeWindow: return Shortcut{keyM, cmd};
        case QuickMacAction::toggleFullScreen: return Shortcut{keyF, cmd | ctrl};
        default: return std::nullopt;
    }
}

std::optional<std::string_view> QuickActionPolicy::dockNotification(QuickMacAction action) {
    switch (action) {
        case QuickMacAction::missionControl: return "com.apple.expose.awake";
        case QuickMacAction::showDesktop: return "com.apple.showdesktop.awake";
        case QuickMacAction::appExpose: return "com.apple.expose.front.awake";
        default: return std::nullopt;
    }
}

std::optional<QuickActionPolicy::Arrangement> QuickActionPolicy::arrangement(QuickMacAction action) {
    switch (action) {
        case QuickMacAction::tileWindowLeft: return Arrangement::left;
        case QuickMacAction::tileWindowRight: return Arrangement::right;
        case QuickMacAction::maximizeWindow: return Arrangement::maximize;
        case QuickMacAction::centerWindow: return Arrangement::centre;
        default: return std::nullopt;
    }
}

Rect QuickActionPolicy::workArea(const Rect& bounds) {
    return {bounds.x, bounds.y + workAreaTopInset, std::max(bounds.width, smallestWorkWidth),
            std::max(bounds.height - workAreaTopInset, smallestWorkHeight)};
}

Rect QuickActionPolicy::arrangedFrame(Arrangement arrangement, const Rect& bounds) {
    const Rect area = workArea(bounds);
    const double half = std::floor(area.width / 2);
    switch (arrangement) {
        case Arrangement::left: return {area.x, area.y, half, area.height};
        case Arrangement::right: return {area.x + half, area.y, area.width - half, area.height};
        case Arrangement::maximize: return area;
        case Arrangement::centre: {
            const double width = std::floor(centredWidthShare * area.width);
            const double height = std::floor(centredHeightShare * area.height);
            return {area.x + std::floor((area.width - width) / 2), area.y + std::floor((area.height - height) / 2),
                    width, height};
        }
    }
    return area;
}

bool QuickActionPolicy::coversShare(const Rect& frame, const Rect& area, double share) {
    const Rect overlap = frame.intersection(area);
    if (overlap.width <= 0 || overlap.height <= 0) return false;
    return overlap.width * overlap.height / std::max(frame.width * frame.height, 1.0) >= share;
}

double QuickActionPolicy::frameDistance(const Rect& frame, const Rect& to) {
    return std::abs(frame.x - to.x) + std::abs(frame.y - to.y) + std::abs(frame.width - to.width) +
           std::abs(frame.height - to.height);
}

std::optional<uint32_t> QuickActionPolicy::switchTarget(std::span<const uint32_t> candidateIDs, bool previous) {
    const size_t count = candidateIDs.size();
    if (count < 2) return std::nullopt;
    std::vector<uint32_t> sorted(candidateIDs.begin(), candidateIDs.end());
    std::sort(sorted.begin(), sorted.end());
    const auto current = std::find(sorted.begin(), sorted.end(), candidateIDs.front());
    const size_t index = current == sorted.end() ? 0 : static_cast<size_t>(current - sorted.begin());
    return sorted[previous ? (index + count - 1) % count : (index + 1) % count];
}

}  // namespace orvane
