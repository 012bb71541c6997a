#include "host/input/LiveResizePolicy.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

bool usable(const Rect& visible) { return visible.width > 0 && visible.height > 0 && visible.isFinite(); }

// A screen frame of the application framework (origin bottom left) in the
// global top-left space, with H the primary screen's height.
Rect flipped(const Rect& frame, double primaryHeight) {
    return {frame.x, primaryHeight - frame.maxY(), frame.width, frame.height};
}

}  // namespace

double LiveResizePolicy::rounded(double value) { return std::round(value); }

double LiveResizePolicy::addDelta(double sum, double delta) {
    if (!std::isfinite(delta)) return sum;
    return clampTo(sum + clampTo(delta, -deltaLimit, deltaLimit), -deltaLimit, deltaLimit);
}

double LiveResizePolicy::addScale(double accumulated, double scale) {
    if (!std::isfinite(scale) || scale <= 0) return accumulated;
    const double clamped = clampTo(scale, smallestScale, largestScale);
    if (std::abs(clamped - 1) < scaleDeadBand) return accumulated;
    return clampTo(accumulated * clamped, smallestScale, largestScale);
}

std::optional<LiveResizePolicy::Taken> LiveResizePolicy::take(const Pending& pending, bool canMove, bool canResize) {
    Taken taken;
    taken.resize = canResize && (std::abs(pending.dw) >= smallestDelta || std::abs(pending.dh) >= smallestDelta);
    taken.move = canMove && (std::abs(pending.moveDX) >= smallestDelta || std::abs(pending.moveDY) >= smallestDelta);
    taken.scaled = canResize && std::abs(pending.scale - 1) >= scaleDeadBand;
    if (!taken.resize && !taken.move && !taken.scaled) return std::nullopt;
    if (taken.resize) {
        taken.dw = pending.dw;
        taken.dh = pending.dh;
    }
    if (taken.move) {
        taken.mx = pending.moveDX;
        taken.my = pending.moveDY;
    }
    if (taken.scaled) taken.scale = pending.scale;
    return taken;
}

Rect LiveResizePolicy::nextFrame(const Rect& rect, const Rect& visible, const Taken& taken, bool canMove) {
    const Size largest{std::max(smallestWindow.width, std::floor(visible.width)),
                       std::max(smallestWindow.height, std::floor(visible.height))};
    const auto sized = [&](double width, double height) {
        return Size{rounded(clampTo(width, smallestWindow.width, largest.width)),
                    rounded(clampTo(height, smallestWindow.height, largest.height))};
    };
    Point origin = rect.origin();
    Size size = rect.size();
    if (taken.move || taken.scaled) {
        if (taken.scaled) size = sized(rect.width * taken.scale, rect.height * taken.scale);
        if (!canMove) {
            origin = rect.origin();
        } else if (taken.scaled) {
            // Scaling keeps the centre, plus the move, inside the visible frame.
            const Point centre = rect.centre();
            origin = {rounded(centre.x + taken.mx - size.width / 2), rounded(centre.y + taken.my - size.height / 2)};
            if (usable(visible)) {
                const auto keep = [](double value, double minimum, double maximum) {
                    const double lo = std::ceil(minimum);
                    double hi = std::floor(maximum);
                    if (hi < lo) hi = lo;
                    return std::min(std::max(value, lo), hi);
                };
                origin.x = keep(origin.x, visible.x, visible.maxX() - size.width);
                origin.y = keep(origin.y, visible.y, visible.maxY() - size.height);
            }
        } else {
            origin = {rounded(rect.x + taken.mx), rounded(rect.y + taken.my)};
            if (usable(visible)) {
                // Sideways it may leave until 120 pt remain; its top stays
                // between the visible top and 48 pt above the visible bottom.
                origin.x =
                    std::min(std::max(origin.x, std::floor(visible.x - std::max(0.0, size.width - keptVisibleWidth))),
                             std::ceil(visible.maxX() - keptVisibleWidth));
                const double top = std::ceil(visible.y);
                double bottom = std::floor(visible.maxY() - keptVisibleTop);
                if (bottom < top) bottom = top;
                origin.y = std::min(std::max(origin.y, top), bottom);
            }
        }
    }
    if (taken.resize) {
        size = sized(size.width + taken.dw, size.height + taken.dh);
        if (canMove) {
            origin.x = rounded(clampTo(origin.x, visible.x, std::max(visible.x, visible.maxX() - size.width)));
            origin.y = rounded(clampTo(origin.y, visible.y, std::max(visible.y, visible.maxY() - size.height)));
        }
    }
    return {origin.x, origin.y, size.width, size.height};
}

Point LiveResizePolicy::moveRemainder(const Rect& rect, const Taken& taken, const Rect& next) {
    if (!taken.move || taken.scaled || taken.resize) return {};
    const double x = rect.x + taken.mx - next.x;
    const double y = rect.y + taken.my - next.y;
    // More than half a point off is a clamp, not rounding.
    if (std::abs(x) > 0.5 || std::abs(y) > 0.5) return {};
    return {x, y};
}

LiveResizePolicy::Writes LiveResizePolicy::writeOrder(const Rect& from, const Rect& to, const Rect& visible,
                                                      bool canMove) {
    const bool moved =
        canMove && (std::abs(to.x - from.x) >= smallestWrite || std::abs(to.y - from.y) >= smallestWrite);
    const bool resized =
        std::abs(to.width - from.width) >= smallestWrite || std::abs(to.height - from.height) >= smallestWrite;
    if (!moved && !resized) return Writes::none;
    if (!resized) return Writes::position;
    if (!moved) return Writes::size;
    const bool grows = to.width > from.width + smallestWrite || to.height > from.height + smallestWrite;
    const bool empty = !(visible.width > 0 && visible.height > 0);
    const bool sticksOut = !empty && (from.x + to.width > visible.maxX() || from.y + to.height > visible.maxY());
    return grows || sticksOut ? Writes::positionThenSize : Writes::sizeThenPosition;
}

std::optional<Rect> LiveResizePolicy::screenVisibleFrame(std::span<const ScreenDescription> screens,
                                                         const Rect& window) {
    if (screens.empty()) return std::nullopt;
    const auto primary =
        std::find_if(screens.begin(), screens.end(), [](const auto& s) { return s.frame.x == 0 && s.frame.y == 0; });
    const double height = (primary == screens.end() ? screens.front() : *primary).frame.height;
    const Point centre = window.centre();
    const ScreenDescription* chosen = nullptr;
    for (const auto& screen : screens) {
        if (flipped(screen.frame, height).contains(centre)) {
            chosen = &screen;
            break;
        }
    }
    if (!chosen) {
        chosen = &screens.front();
        double best = 0;
        for (const auto& screen : screens) {
            const Rect overlap = flipped(screen.frame, height).intersection(window);
            const double area = overlap.width * overlap.height;
            if (area > best) {
                best = area;
                chosen = &screen;
            }
        }
    }
    return flipped(chosen->visibleFrame, height);
}

Rect LiveResizePolicy::fallbackVisibleFrame(const Rect& captureBounds) {
    return {captureBounds.x, captureBounds.y + fallbackMenuBarInset, captureBounds.width,
            std::max(captureBounds.height - fallbackMenuBarInset, fallbackSmallestHeight)};
}

bool LiveResizePolicy::trustedReadBack(const std::optional<Rect>& frame) {
    return frame && frame->width >= smallestTrustedReadBack.width && frame->height >= smallestTrustedReadBack.height;
}

}  // namespace orvane
