#include "host/input/PointerMapping.h"

#include <algorithm>
#include <cmath>

namespace orvane {

double PointerMapping::bottomInset(CaptureMode mode) {
    return mode == CaptureMode::virtualDisplay || mode == CaptureMode::appStage ? stageBottomInset : otherBottomInset;
}

double PointerMapping::targetBottomEdge(const Rect& bounds, CaptureMode mode) {
    return std::max(bounds.maxY() - bottomInset(mode), bounds.y);
}

namespace {

double unitInterval(double value) {
    if (std::isnan(value) || value >= 1) return 1;
    return value < 0 ? 0 : value;
}

}  // namespace

Point PointerMapping::mapNormalized(double x, double y, const Rect& bounds, CaptureMode mode) {
    const double bottom = targetBottomEdge(bounds, mode);
    return {bounds.x + std::max(bounds.width - 1, 1.0) * unitInterval(x),
            bounds.y + std::max(bottom - bounds.y, 1.0) * unitInterval(y)};
}

Point PointerMapping::confine(Point point, const Rect& bounds, std::optional<Point> stored) {
    if (bounds.contains(point)) return point;
    if (stored && bounds.contains(*stored)) return *stored;
    return bounds.centre();
}

PointerMapping::RelativeMove PointerMapping::relativeMove(Point start, double dx, double dy, const Rect& bounds,
                                                          CaptureMode mode) {
    const double bottom = targetBottomEdge(bounds, mode);
    // The upper limit first, then the lower one: a target narrower than a
    // point still ends on its left edge.
    const double x = std::max(std::min(start.x + dx, bounds.maxX() - 1), bounds.x);
    const double y = std::max(std::min(start.y + dy, bottom), bounds.y);
    const double deltaY = (y >= bottom && dy > 0) ? 0 : dy;
    return {.point = {x, y}, .deltaX = dx, .deltaY = deltaY};
}

Point PointerMapping::buttonPointWithoutPosition(const Rect& bounds, Point current, std::optional<Point> stored,
                                                 double secondsSinceMove) {
    if (stored && secondsSinceMove < freshMoveSeconds && bounds.contains(*stored)) return *stored;
    if (bounds.contains(current)) return current;
    if (stored && bounds.contains(*stored)) return *stored;
    return bounds.centre();
}

double PointerMapping::distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

Point LeftClickSnap::down(Point point, uint8_t clientClickCount, double now) {
    if (clientClickCount >= 2 && anchor && now - lastTimestamp <= PointerMapping::doubleClickSnapSeconds &&
        PointerMapping::distance(point, *anchor) <= PointerMapping::doubleClickSnapRadius) {
        activeSnapped = anchor;
        lastTimestamp = now;
        return *anchor;
    }
    activeSnapped.reset();
    anchor = point;
    lastTimestamp = now;
    return point;
}

Point LeftClickSnap::up(Point point, double now) {
    if (activeSnapped && PointerMapping::distance(point, *activeSnapped) <= PointerMapping::doubleClickSnapRadius) {
        point = *activeSnapped;
    }
    activeSnapped.reset();
    lastTimestamp = now;
    return point;
}

}  // namespace orvane
