#include "core/transport/MirrorWindowRefitPolicy.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// A window at least this share of the old area's width (or of both edges)
// filled it, and fills the new one.
constexpr double fillWidthShare = 0.8;
constexpr double fillBothShare = 0.72;
// Below this target width a window of most of the old height fills too.
constexpr double narrowTargetWidth = 820;
// A window this large keeps its relative place and share.
constexpr double relativeWidthShare = 0.38;
constexpr double relativeHeightShare = 0.72;
constexpr double minimumRelativeShare = 0.25;
constexpr double minimumRefitWidth = 320;
constexpr double minimumRefitHeight = 240;
// Slack for a window that filled a portrait area's width give or take its frame.
constexpr double portraitFillSlack = 48;
// A screen frame this close to the display's bounds describes that display.
constexpr double screenMatchSlack = 4;

bool isFinite(const MirrorWindowRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

bool isUsable(const MirrorWindowRect& r) {
    return r.width >= MirrorWindowRefitPolicy::minimumUsableWidth &&
           r.height >= MirrorWindowRefitPolicy::minimumUsableHeight;
}

std::optional<MirrorWindowRect> finiteOrAbsent(const std::optional<MirrorWindowRect>& r) {
    if (r && isFinite(*r)) return r;
    return std::nullopt;
}

// Lowered to `ceiling` after being raised to `floor`: the ceiling wins when the
// two cross, which std::clamp does not allow.
double raisedThenLowered(double value, double floor, double ceiling) {
    return std::min(std::max(value, floor), ceiling);
}

double unitClamped(double value) { return std::clamp(value, 0.0, 1.0); }

MirrorWindowRect relativePlacement(const MirrorWindowRect& p, const MirrorWindowRect& u, const MirrorWindowRect& a) {
    const double fx = unitClamped((p.x - u.x) / u.width);
    const double fy = unitClamped((p.y - u.y) / u.height);
    const double sw = std::clamp(p.width / u.width, minimumRelativeShare, 1.0);
    const double sh = std::clamp(p.height / u.height, minimumRelativeShare, 1.0);
    const double width = raisedThenLowered(std::round(a.width * sw), minimumRefitWidth, a.width);
    const double height = raisedThenLowered(std::round(a.height * sh), minimumRefitHeight, a.height);
    const double x = raisedThenLowered(std::round(a.x + fx * a.width), a.x, a.x + a.width - width);
    const double y = raisedThenLowered(std::round(a.y + fy * a.height), a.y, a.y + a.height - height);
    return {x, y, width, height};
}

// The window pulled inside the area with its size, or nothing when it already
// lies within the area grown by the tolerance.
std::optional<MirrorWindowRect> clampedInto(const MirrorWindowRect& c, const MirrorWindowRect& a, double tolerance) {
    if (c.x >= a.x - tolerance && c.y >= a.y - tolerance && c.maxX() <= a.maxX() + tolerance &&
        c.maxY() <= a.maxY() + tolerance) {
        return std::nullopt;
    }
    const double w = std::min(a.width, c.width);
    const double h = std::min(a.height, c.height);
    const double x = std::min(std::max(c.x, a.x), a.x + a.width - w);
    const double y = std::min(std::max(c.y, a.y), a.y + a.height - h);
    return MirrorWindowRect{std::round(x), std::round(y), std::round(w), std::round(h)};
}

std::optional<MirrorWindowRect> candidateFrame(const MirrorWindowRect& c, const std::optional<MirrorWindowRect>& p,
                                               const std::optional<MirrorWindowRect>& u, const MirrorWindowRect& a,
                                               double tolerance) {
    if (u && isUsable(*u) && p) {
        const double wr = p->width / u->width;
        const double hr = p->height / u->height;
        if (wr >= fillWidthShare || (wr >= fillBothShare && hr >= fillBothShare) ||
            (a.width < narrowTargetWidth && hr >= fillWidthShare)) {
            return a;
        }
        if (wr >= relativeWidthShare && hr >= relativeHeightShare) return relativePlacement(*p, *u, a);
    } else if (u && isUsable(*u)) {
        // Nothing recorded before the turn: a window that filled the width of a
        // portrait area, now on a wider one, fills the new area.
        const double m = std::min(u->width, u->height);
        if (a.width > u->width + portraitFillSlack && c.height >= fillWidthShare * a.height &&
            c.width >= fillWidthShare * m && c.width <= m + portraitFillSlack) {
            return a;
        }
    }
    return clampedInto(c, a, tolerance);
}

bool differsBeyond(const MirrorWindowRect& a, const MirrorWindowRect& b, double tolerance) {
    return std::abs(a.x - b.x) > tolerance || std::abs(a.y - b.y) > tolerance ||
           std::abs(a.width - b.width) > tolerance || std::abs(a.height - b.height) > tolerance;
}

}  // namespace

MirrorWindowRect MirrorWindowRefitPolicy::quartzUsableFrame(const MirrorWindowRect& targetDisplayBounds,
                                                            const std::optional<MirrorWindowRect>& screenFrame,
                                                            const std::optional<MirrorWindowRect>& visibleFrame,
                                                            double fallbackMenuBarInset) {
    const MirrorWindowRect& t = targetDisplayBounds;
    if (screenFrame && visibleFrame && std::abs(screenFrame->width - t.width) <= screenMatchSlack &&
        std::abs(screenFrame->height - t.height) <= screenMatchSlack && isUsable(*visibleFrame)) {
        const MirrorWindowRect& s = *screenFrame;
        const MirrorWindowRect& v = *visibleFrame;
        // The screen frames grow upward: the top inset is what lies above the
        // visible frame. fmax also turns a NaN inset into none.
        const double leftInset = std::fmax(v.x - s.x, 0);
        const double topInset = std::fmax(s.height - (v.y - s.y + v.height), 0);
        return {std::round(t.x + leftInset), std::round(t.y + topInset),
                std::fmax(std::round(v.width), minimumUsableWidth),
                std::fmax(std::round(v.height), minimumUsableHeight)};
    }
    const double inset = std::fmin(fallbackMenuBarInset, std::fmax(0.1 * t.height, 0));
    return {std::round(t.x), std::round(t.y + inset), std::fmax(std::round(t.width), minimumUsableWidth),
            std::fmax(std::round(t.height - inset), minimumUsableHeight)};
}

MirrorWindowRefitDecision MirrorWindowRefitPolicy::decide(const DecideInput& input) {
    const MirrorWindowRect& c = input.currentFrame;
    const MirrorWindowRect& a = input.targetUsableBounds;
    if (!isFinite(c) || !isFinite(a) || !isUsable(a)) return MirrorWindowRefitDecision::keep();
    const auto candidate = candidateFrame(c, finiteOrAbsent(input.preRotationFrame),
                                          finiteOrAbsent(input.previousUsableBounds), a, input.tolerance);
    // A candidate that overflowed (coordinates near the largest double) is no place for a window.
    if (!candidate || !isFinite(*candidate) || !differsBeyond(*candidate, c, input.tolerance)) {
        return MirrorWindowRefitDecision::keep();
    }
    return MirrorWindowRefitDecision::refit(*candidate);
}

}  // namespace orvane
