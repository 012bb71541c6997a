#pragma once

#include <algorithm>
#include <cmath>

namespace orvane {

// Points in the global desktop space: origin at the top-left corner of the
// main display, y growing downwards. Doubles, as the window server reports them.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    Point centre() const { return {x + width / 2, y + height / 2}; }

    // Half-open on both axes, so a point on the shared edge of two side-by-side
    // displays belongs to the right or lower one only.
    bool contains(Point point) const { return point.x >= x && point.x < maxX() && point.y >= y && point.y < maxY(); }

    bool isFinite() const {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    }

    // The overlap of two rectangles; empty (zero size) when they do not meet.
    Rect intersection(const Rect& other) const {
        const double left = std::max(x, other.x);
        const double top = std::max(y, other.y);
        const double right = std::min(maxX(), other.maxX());
        const double bottom = std::min(maxY(), other.maxY());
        if (!(right > left) || !(bottom > top)) return {left, top, 0, 0};
        return {left, top, right - left, bottom - top};
    }

    // The smallest rectangle that holds both.
    Rect united(const Rect& other) const {
        const double left = std::min(x, other.x);
        const double top = std::min(y, other.y);
        return {left, top, std::max(maxX(), other.maxX()) - left, std::max(maxY(), other.maxY()) - top};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace orvane
