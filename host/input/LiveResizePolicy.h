#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/ScreenList.h"

namespace orvane {

// The arithmetic of live window manipulation: how incoming deltas add up,
// which of them a worker takes, the frame it computes from them and the
// order it writes position and size in. Pure; the injector keeps the state
// under its lock and does the accessibility calls.
struct LiveResizePolicy {
    static constexpr double deltaLimit = 10000;  // points, each delta and each sum
    static constexpr double smallestScale = 0.35;
    static constexpr double largestScale = 2.8;
    static constexpr double scaleDeadBand = 0.0005;
    static constexpr double smallestDelta = 0.25;  // points that count in the worker
    static constexpr double smallestWrite = 0.5;   // points of change worth a write
    static constexpr Size smallestWindow{240, 160};
    // A moved window keeps this much visible sideways, and its top edge
    // this far above the visible bottom.
    static constexpr double keptVisibleWidth = 120;
    static constexpr double keptVisibleTop = 48;
    static constexpr Size smallestTrustedReadBack{80, 60};
    // The visible frame when the screens do not answer: the capture bounds
    // less a menu bar, never under 180 pt tall.
    static constexpr double fallbackMenuBarInset = 26;
    static constexpr double fallbackSmallestHeight = 180;

    // What is waiting for the worker.
    struct Pending {
        double dw = 0, dh = 0;
        double moveDX = 0, moveDY = 0;
        double scale = 1;
        friend bool operator==(const Pending&, const Pending&) = default;
    };
    // One delta added to a sum, both clamped; a non-finite delta is none.
    static double addDelta(double sum, double delta);
    // The accumulated scale times one event's (each clamped); a scale inside
    // the dead band leaves it.
    static double addScale(double accumulated, double scale);

    // What one worker round takes out of the pending values: the parts
    // that count (the others read 0, or 1 for the scale). None when nothing
    // counts: the small remainders stay pending.
    struct Taken {
        double dw = 0, dh = 0, mx = 0, my = 0, scale = 1;
        bool resize = false, move = false, scaled = false;
        friend bool operator==(const Taken&, const Taken&) = default;
    };
    static std::optional<Taken> take(const Pending& pending, bool canMove, bool canResize);

    // The frame the worker writes for the taken deltas, from the tracked
    // frame `rect` within the visible frame `visible`.
    static Rect nextFrame(const Rect& rect, const Rect& visible, const Taken& taken, bool canMove);

    // What a plain move lost to rounding the origin to whole points, to be
    // added to the next move so that the window ends where the summed
    // deltas say; zero after a scale, a resize or a move the visible frame
    // stopped (the finger went past the limit).
    static Point moveRemainder(const Rect& rect, const Taken& taken, const Rect& next);

    enum class Writes : uint8_t { none, position, size, positionThenSize, sizeThenPosition };
    // Which attributes change from `from` to `to`, and in which order:
    // position first when the window grows or would otherwise stick out of
    // the visible frame at its old origin.
    static Writes writeOrder(const Rect& from, const Rect& to, const Rect& visible, bool canMove);

    // The visible frame (global, top-left) of the screen that holds the
    // window's centre, else of the one it overlaps most, else of the first
    // screen; none without screens.
    static std::optional<Rect> screenVisibleFrame(std::span<const ScreenDescription> screens, const Rect& window);
    static Rect fallbackVisibleFrame(const Rect& captureBounds);
    // Whether a frame read back after a write is believable.
    static bool trustedReadBack(const std::optional<Rect>& frame);

    // Nearest whole point, halves away from zero.
    static double rounded(double value);
};

}  // namespace orvane
