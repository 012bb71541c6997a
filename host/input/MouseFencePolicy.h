#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/SystemEvent.h"

namespace orvane {

// Everything the physical mouse fence knows, guarded by its state lock.
struct FenceState {
    bool enabled = false;               // the user's switch
    uint32_t virtualDisplayID = 0;      // the guarded display; 0: none
    Rect virtualBounds{};               // at least 100 × 100 whenever a display is guarded
    std::vector<Rect> physicalRects{};  // where the physical pointer is kept, main display first
    std::optional<Point> lastPhysicalCursorPoint{};
    // The last pointer activity on the virtual display was the host's own.
    bool cursorOwnedByVirtualClient = false;
    // The user crossed onto the virtual display with Option and has not left it.
    bool optionBypassActive = false;
    bool isTapActive = false;
    friend bool operator==(const FenceState&, const FenceState&) = default;
};

// The fence's decisions, pure: which displays the physical pointer stays on,
// where a point is pulled back to, and what one tapped event becomes. The
// fence itself only holds the state, the tap and the callbacks.
struct MouseFencePolicy {
    static constexpr double smallestGuardedSide = 100;
    static constexpr double smallestPhysicalWidth = 300;
    static constexpr double smallestPhysicalHeight = 200;
    static constexpr Point pointerWhenUnknown{960, 540};
    // Corrections up to this distance move the event without a warp.
    static constexpr double warpDistance = 0.5;
    // A physical edge this close to the virtual display touches it, and the
    // pointer then stays 2 points inside it (else 1 inside a far edge): with
    // the virtual display at x 1920 right of a 1920-wide main display, a
    // move onto it lands at x 1918; with a gap of more than 6, at 1919.
    static constexpr double touchingDistance = 6;
    static constexpr double touchingInset = 2;
    static constexpr double farEdgeInset = 1;
    // Left and right down, moved, the three drags, the wheel, other down:
    // 1, 3, 5, 6, 7, 22, 25, 27 as bits.
    static constexpr uint64_t tapMask = 0xA4000EA;

    static bool isArmed(const FenceState& state);
    static bool isProtecting(const FenceState& state);

    // The physical displays the pointer is kept on while `guarded` is fenced:
    // the online displays but that one, main first, at least 300 × 200 each;
    // the main display's bounds alone when there are none.
    static std::vector<Rect> physicalRects(std::span<const std::pair<uint32_t, Rect>> online, uint32_t mainDisplayID,
                                           Rect mainBounds, uint32_t guarded);
    // The nearest allowed point of the nearest physical display (the earlier
    // one on a tie), kept off the edges that touch the virtual display. P
    // itself when there are no rectangles.
    static Point clampedPhysicalPoint(Point point, std::span<const Rect> rects, const Rect& virtualBounds);

    // What a tapped event does besides passing on: where it moves to, and
    // whether the cursor is warped there and the owner told of physical
    // activity. Never allocates.
    struct TapDecision {
        std::optional<Point> moveTo{};
        bool warp = false;
        bool physicalActivity = false;
    };
    // One event of the tap's mask (not a disabled notice); updates the state.
    [[nodiscard]] static TapDecision handleEvent(FenceState& state, const SystemEvent& event);
};

}  // namespace orvane
