#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/wire/QuickMacAction.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// What the quick actions decide without touching the desktop: the shortcut
// each action posts, the Dock notification it tries first, the frame a window
// arrangement writes and the window the switch fallback raises. Pure.
struct QuickActionPolicy {
    // One key stroke: a key down and up of `keyCode` with `flags`.
    struct Shortcut {
        uint16_t keyCode = 0;
        uint64_t flags = 0;
        friend bool operator==(const Shortcut&, const Shortcut&) = default;
    };

    static constexpr uint64_t commandFlag = 0x100000;
    static constexpr uint64_t shiftFlag = 0x20000;
    static constexpr uint64_t controlFlag = 0x40000;

    // Key codes the actions use beyond the table.
    static constexpr uint16_t tabKey = 48;
    static constexpr uint16_t graveAccentKey = 50;  // cycles the front app's windows
    static constexpr uint16_t keyW = 13;
    static constexpr uint16_t keyM = 46;
    static constexpr uint16_t keyF = 3;
    static constexpr uint16_t upArrowKey = 126;

    // Arrangement: a 30 pt menu bar off the top, never under 320 × 240.
    static constexpr double workAreaTopInset = 30;
    static constexpr double smallestWorkWidth = 320;
    static constexpr double smallestWorkHeight = 240;
    static constexpr double centredWidthShare = 0.78;
    static constexpr double centredHeightShare = 0.82;
    // The window finders: a window counts for the target when this much of
    // its area lies in it, and the switch fallback skips smaller windows.
    static constexpr double targetAreaShare = 0.45;
    static constexpr double smallestSwitchWidth = 160;
    static constexpr double smallestSwitchHeight = 120;

    // The action's own shortcut: the whole effect of the plain shortcut
    // actions, the last resort of the Dock ones; none for the others.
    static std::optional<Shortcut> shortcut(QuickMacAction action);
    // The Dock notification tried first; none for actions without one.
    static std::optional<std::string_view> dockNotification(QuickMacAction action);

    enum class Arrangement : uint8_t { left, right, maximize, centre };
    static std::optional<Arrangement> arrangement(QuickMacAction action);
    // The target's bounds less the menu bar, raised to the smallest area.
    static Rect workArea(const Rect& bounds);
    // On a 1512 × 982 target at the origin: left (0,30,756,952), centre
    // (166,116,1179,780).
    static Rect arrangedFrame(Arrangement arrangement, const Rect& bounds);

    // Whether `frame` meets `area` with at least `share` of its own area
    // (divided by the larger of the area and 1).
    static bool coversShare(const Rect& frame, const Rect& area, double share);
    // |Δx| + |Δy| + |Δwidth| + |Δheight|; the window finders keep the
    // element with the smallest, the earlier one on a tie.
    static double frameDistance(const Rect& frame, const Rect& to);

    // The switch fallback's target among `candidateIDs` (front to back):
    // the next (or previous) window number after the frontmost one, by
    // number, wrapping. None for fewer than two candidates.
    static std::optional<uint32_t> switchTarget(std::span<const uint32_t> candidateIDs, bool previous);
};

}  // namespace orvane
