#include "core/bridge/GamepadLayout.h"

#include <algorithm>
#include <array>

namespace orvane::GamepadLayout {

namespace {

// The common frame, in the letters of the layout's formulas.
struct Frame {
    double left, right, top, bottomInset, toolbarBottom;
    Rect safe;
    double bottomLine, middleX;
};

Frame frame(const ActionRPGInput& in) {
    const double margin = in.width < 500 ? 16 : 20;
    Frame f{};
    f.left = std::max(in.safeLeft + 12, margin);
    f.right = in.width - std::max(in.safeRight + 12, margin);
    f.top = std::max(in.safeTop + 8, 12.0);
    f.bottomInset = std::max(in.safeBottom + 8, 14.0);
    f.toolbarBottom = f.top + 42;
    const double playWidth = std::max(f.right - f.left, 120.0);
    const double playHeight = std::max(in.height - f.toolbarBottom - f.bottomInset - 8, 140.0);
    f.safe = Rect{f.left, f.toolbarBottom + 4, playWidth, playHeight};
    f.bottomLine = in.height - f.bottomInset;
    f.middleX = (f.left + f.right) / 2;
    return f;
}

// lo below lo, else at most hi (lo wins when the bounds cross).
double clampTo(double v, double lo, double hi) { return v < lo ? lo : std::min(v, hi); }

Button round(const Rect& bounds, std::string id, double x, double y, double diameter) {
    const double r = diameter / 2;
    const double cx = std::min(std::max(x, bounds.x + r), bounds.x + bounds.width - r);
    const double cy = std::min(std::max(y, bounds.y + r), bounds.y + bounds.height - r);
    return Button{std::move(id), Rect{cx - r, cy - r, diameter, diameter}, true};
}

Button box(std::string id, double x, double y, double w, double h) {
    return Button{std::move(id), Rect{x, y, w, h}, false};
}

void compact(const ActionRPGInput& in, const Frame& f, ActionRPG& layout) {
    const double s = in.baseScale;
    const double pw = f.safe.width;
    const double attack = s * clampTo(0.19 * pw, 62, 70);
    const double small = s * clampTo(0.13 * pw, 44, 48);
    const double gap = attack / 2 + small / 2;
    const double line = f.bottomLine - 28;
    const double ax = f.right - attack / 2 - 4;
    const double ay = line - attack / 2 - 16;
    const double row = f.toolbarBottom + 36;
    const Rect& b = f.safe;
    layout.buttons = {
        round(b, "atk", ax, ay, attack),
        round(b, "dodge", ax - gap - 18, ay, small),
        round(b, "jump", ax - gap, ay - gap - 8, small),
        round(b, "heavy", ax - gap + 26, ay - gap - 24 - small, small),
        round(b, "guard", ax + 9, ay - gap - 20, small),
        round(b, "skill", f.right - 24, row, 48),
        round(b, "lockon", f.right - 86, row, 48),
        round(b, "wheel", f.left + 24, row, 48),
        box("back", f.middleX - 60, line, 52, 28),
        box("start", f.middleX + 8, line, 52, 28),
    };
    if (in.soulsStyle) {
        layout.buttons.push_back(round(b, "rt_direct", f.right - 148, row, 48));
        layout.buttons.push_back(round(b, "x_dodge", ax - gap - small - 18, ay - gap, small));
    }
    layout.leftStickRadius = s * clampTo(0.145 * pw, 44, 54);
    layout.leftStickCenter = {f.left + layout.leftStickRadius + 8, line - layout.leftStickRadius - 20};
}

// The ring's angles as stored 64-bit cosines and sines, used exactly so that
// every build places the ring to the same last digit.
struct RingAngle {
    double cosine;
    double sine;
};
constexpr RingAngle ring180{-1, 1.2246467991473532e-16};
constexpr RingAngle ring145{-0.8191520442889917, 0.5735764363510464};
constexpr RingAngle ring109{-0.3255681544571564, 0.9455185755993168};
constexpr RingAngle ring73{0.29237170472273677, 0.9563047559630354};

void regular(const ActionRPGInput& in, const Frame& f, ActionRPG& layout) {
    const double s = in.baseScale;
    const double attack = s * clampTo(0.2 * in.height, 68, 86);
    const double small = s * clampTo(0.125 * in.height, 44, 52);
    const double ringRadius = 1.24 * attack + 18;
    const double lift = f.safe.width < 580 ? 38 : 6;
    const double ax = f.right - 0.56 * attack - 10;
    const double ay = f.bottomLine - 0.54 * attack - lift;
    const double rowHeight = in.width < in.height ? 50 : 34;
    const double row = f.toolbarBottom + rowHeight;
    const Rect& b = f.safe;
    const auto onRing = [&](std::string id, RingAngle angle, double diameter) {
        return round(b, std::move(id), ax + ringRadius * angle.cosine, ay - ringRadius * angle.sine, diameter);
    };
    layout.buttons = {
        round(b, "atk", ax, ay, attack),
        onRing("dodge", ring180, small + 2),
        onRing("jump", ring145, small),
        onRing("heavy", ring109, small),
        onRing("guard", ring73, small),
        round(b, "skill", f.right - 32, row, 48),
        round(b, "lockon", f.right - 92, row, 48),
        round(b, "wheel", f.left + 34, f.toolbarBottom + 42, 54),
        box("back", f.middleX - 54, f.bottomLine - 26, 48, 26),
        box("start", f.middleX + 6, f.bottomLine - 26, 48, 26),
    };
    if (in.soulsStyle) {
        layout.buttons.push_back(round(b, "rt_direct", f.right - 152, row, 48));
        layout.buttons.push_back(
            round(b, "x_dodge", ax - ringRadius - 15 - small, ay - ringRadius * ring180.sine + 4, small));
    }
    layout.leftStickRadius = s * clampTo(0.19 * std::max(in.height - f.top - f.bottomInset, 190.0), 44, 68);
    layout.leftStickCenter = {f.left + layout.leftStickRadius + 26, f.bottomLine - layout.leftStickRadius - 22};
}

}  // namespace

ActionRPG actionRPG(const ActionRPGInput& input) {
    const Frame f = frame(input);
    ActionRPG layout;
    layout.safeBounds = f.safe;
    layout.toolbarBand = Rect{f.left, f.top, f.safe.width, 34};
    if (input.width < 500) {
        compact(input, f, layout);
    } else {
        regular(input, f, layout);
    }
    return layout;
}

}  // namespace orvane::GamepadLayout
