#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/rail/OVRailWindowItem.h"
#include "host/rail/RailWindowRecords.h"

namespace orvane {

// Which accessibility window a rail item is, and which rail item the front
// app's active window is: the scoring behind the rail's probes, as pure
// functions of the items and the probes an app gave.
struct RailProbePolicy {
    struct Tuning {
        static constexpr double activeFrameTolerance = 20;  // near the focused window
        static constexpr double closeFrameTolerance = 24;   // a close match of a probe
        static constexpr double noFrameScore = 600;
        static constexpr double farFrameScore = 500;
        static constexpr double farFrameWeight = 0.1;
        static constexpr double focusPenalty = 200;
        static constexpr double titleBonus = 120;
        static constexpr double titlePenalty = 80;
    };

    // The id of the active window among `items` (rail order) for the front
    // process: its only on-screen item; among several, the one near the
    // app's focused window (by frame, then title), else the one with its
    // title, else its first; without one on screen, the first on-screen item
    // of any app, else the first item. `probeFrontApp` is asked only when
    // the front app has several on-screen items.
    static std::optional<std::string> resolveActiveWindowID(
        std::span<const OVRailWindowItem> items, int32_t frontPID,
        const std::function<std::vector<AXWindowProbe>()>& probeFrontApp);

    // The index of the probe that is the item's window: the lowest score of
    // frame distance, focus penalty (avoidFocused) and title agreement, the
    // earlier probe on a tie. Strict: only a strong match counts, and
    // windows of any subrole and size are considered when no eligible one is.
    static std::optional<size_t> matchProbe(const OVRailWindowItem& item, std::span<const AXWindowProbe> probes,
                                            bool avoidFocused, bool strict);
};

}  // namespace orvane
