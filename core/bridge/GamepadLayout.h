#pragma once

#include <string>
#include <vector>

namespace orvane {

// Where the controls of an on-screen game pad for action role-playing games
// go on a touch screen: a toolbar band at the top, the play area below it, a
// left thumb-stick and a cluster of round action buttons on the right, a row
// of small round buttons near the top and two small rectangular system
// buttons at the bottom centre. A pure function of the screen size, the safe
// area and a scale factor; drawing and touches belong to the screen using it.
// Lengths are points, the origin is the top-left corner, y grows downwards.
namespace GamepadLayout {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Button {
    std::string id;  // "atk", "dodge", …
    Rect rect;       // a round button's bounding square
    bool isCircle = false;
    friend bool operator==(const Button&, const Button&) = default;
};

struct ActionRPG {
    Rect safeBounds;
    Rect toolbarBand;
    Point leftStickCenter;
    double leftStickRadius = 0;
    std::vector<Button> buttons;
    friend bool operator==(const ActionRPG&, const ActionRPG&) = default;
};

struct ActionRPGInput {
    double width = 0;
    double height = 0;
    double safeTop = 0;
    double safeLeft = 0;
    double safeBottom = 0;
    double safeRight = 0;
    double baseScale = 1;     // enlarges the action buttons and the stick only
    bool soulsStyle = false;  // adds "rt_direct" and "x_dodge" at the end
};

// Screens narrower than 500 pt get the compact layout, wider ones the
// regular layout with the four buttons on a ring around the attack button.
// The play area is at least 120 × 140 pt; round buttons are moved into it
// (against its right or bottom side when it is narrower than they are),
// rectangular ones are not.
ActionRPG actionRPG(const ActionRPGInput& input);

}  // namespace GamepadLayout
}  // namespace orvane
