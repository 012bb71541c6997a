#pragma once

#include <cstdint>
#include <optional>

#include "core/control/StreamModel.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// Where a client's pointer input lands inside the capture target: the pure
// geometry of the input injector. Every point is in global display points
// (origin at the top left of the main display, y down); times are media-clock
// seconds handed in by the caller. No clock, no desktop.
struct PointerMapping {
    // The lowest strip of a virtual display or a staged app is left to the
    // Dock's hot zone; elsewhere only the last row is kept out of reach.
    static constexpr double stageBottomInset = 6;
    static constexpr double otherBottomInset = 1;
    // A button's stored point counts as fresh this long after the last move.
    static constexpr double freshMoveSeconds = 0.25;
    // A second left down within this time and distance of the first lands on it.
    static constexpr double doubleClickSnapSeconds = 0.55;
    static constexpr double doubleClickSnapRadius = 36;

    static double bottomInset(CaptureMode mode);
    // The lowest y the pointer may reach: maxY less the inset, never above minY.
    static double targetBottomEdge(const Rect& bounds, CaptureMode mode);
    // Normalised client coordinates to a point: below 0 is 0, 1 or more and
    // NaN are 1; (0, 0) is the top left corner and (1, 1) one point inside
    // the right edge on the bottom edge: in a 1280 × 800 virtual display at
    // (1920, 0), (1, 1) → (3199, 794).
    static Point mapNormalized(double x, double y, const Rect& bounds, CaptureMode mode);
    // The point when the bounds hold it; else the stored point when it is
    // set and inside; else the centre.
    static Point confine(Point point, const Rect& bounds, std::optional<Point> stored);

    // A relative move from `start`, held inside the target (right edge less
    // one point, bottom edge as targetBottomEdge). The vertical delta becomes
    // 0 when the move pushes down against the bottom edge.
    struct RelativeMove {
        Point point{};
        double deltaX = 0;
        double deltaY = 0;
        friend bool operator==(const RelativeMove&, const RelativeMove&) = default;
    };
    static RelativeMove relativeMove(Point start, double dx, double dy, const Rect& bounds, CaptureMode mode);

    // Where a button event without a position of its own lands: the stored
    // point while the last move is fresh and it is inside, else the live
    // pointer when inside, else the stored point when inside, else the centre.
    static Point buttonPointWithoutPosition(const Rect& bounds, Point current, std::optional<Point> stored,
                                            double secondsSinceMove);

    static double distance(Point a, Point b);
};

// The left button's double-click snapping: a client's second click, sent a
// few points off the first, lands exactly on the first so that the system
// counts the two as one double click.
struct LeftClickSnap {
    std::optional<Point> anchor{};         // where the last unsnapped left down went
    double lastTimestamp = 0;              // the last left down or up
    std::optional<Point> activeSnapped{};  // the anchor a down snapped to, until its up

    // The point a left down lands on; updates the state.
    Point down(Point point, uint8_t clientClickCount, double now);
    // The point the matching up lands on; updates the state.
    Point up(Point point, double now);
    friend bool operator==(const LeftClickSnap&, const LeftClickSnap&) = default;
};

}  // namespace orvane
