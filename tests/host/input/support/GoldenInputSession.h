#pragma once

#include <string>
#include <vector>

#include "core/wire/InputEvent.h"
#include "platform/desktop/Geometry.h"

namespace orvane::testing {

// One client's session on the virtual display of the input test scene
// (1280 × 800 at x 1920), event by event, with what each posts into the
// desktop's event stream (describe() lines and warps), and the interactions
// the injector reports complete. The injector's own test runs it on virtual
// time; the end-to-end test sends the same events as input datagrams.
struct GoldenInputStep {
    const char* what;
    int afterMs;
    InputEvent event;
    std::vector<std::string> posted;
};

inline constexpr Rect goldenCaptureBounds{1920, 0, 1280, 800};

inline std::vector<GoldenInputStep> goldenInputSession() {
    constexpr KeyModifiers none{};
    constexpr KeyModifiers shift{KeyModifiers::shift};
    constexpr KeyModifiers command{KeyModifiers::command};
    return {
        {"(1, 1) lands one point inside the right edge, 6 above the bottom; far: a warp",
         0,
         InputEvent::mouseMoveAbs(1, 1),
         {
             "warp (3199,794)",
             "type=5 flags=0x0 at=(3199,794) f4=2699 f5=294 f42=0x4f5256414e01",
         }},
        {"-0.5 and 7 count as 0 and 1",
         20,
         InputEvent::mouseMoveAbs(-0.5f, 7),
         {
             "warp (1920,794)",
             "type=5 flags=0x0 at=(1920,794) f4=-1279 f5=0 f42=0x4f5256414e01",
         }},
        {"to the centre: a warp",
         20,
         InputEvent::mouseMoveAbs(0.5f, 0.5f),
         {
             "warp (2559.5,397)",
             "type=5 flags=0x0 at=(2559.5,397) f4=640 f5=-397 f42=0x4f5256414e01",
         }},
        {"6 points on: no warp",
         20,
         InputEvent::mouseMoveAbs(0.505f, 0.5f),
         {
             "type=5 flags=0x0 at=(2565.89,397) f4=6 f5=0 f42=0x4f5256414e01",
         }},
        {"a relative move",
         20,
         InputEvent::mouseMoveRel(10, 5),
         {
             "type=5 flags=0x0 at=(2575.89,402) f4=10 f5=5 f42=0x4f5256414e01",
         }},
        {"a relative push down against the bottom edge keeps no vertical delta",
         20,
         InputEvent::mouseMoveRel(0, 2000),
         {
             "type=5 flags=0x0 at=(2575.89,794) f42=0x4f5256414e01",
         }},
        {"first click down",
         100,
         InputEvent::mouseButton(0, true, 0.1f, 0.1f, 1),
         {
             "warp (2047.9,79.4)",
             "type=5 flags=0x0 at=(2047.9,79.4) f4=-528 f5=-715 f42=0x4f5256414e01",
             "type=1 flags=0x0 at=(2047.9,79.4) f1=1 f42=0x4f5256414e01",
         }},
        {"first click up",
         80,
         InputEvent::mouseButton(0, false, 0.1f, 0.1f, 1),
         {
             "type=2 flags=0x0 at=(2047.9,79.4) f1=1 f42=0x4f5256414e01",
         }},
        {"second click down, 0.5 s later and 20 points off: snapped",
         500,
         InputEvent::mouseButton(0, true, 0.11f, 0.12f, 2),
         {
             "type=1 flags=0x0 at=(2047.9,79.4) f1=2 f42=0x4f5256414e01",
         }},
        {"second click up: snapped",
         80,
         InputEvent::mouseButton(0, false, 0.11f, 0.12f, 2),
         {
             "type=2 flags=0x0 at=(2047.9,79.4) f1=2 f42=0x4f5256414e01",
         }},
        {"drag: down",
         1000,
         InputEvent::mouseButton(0, true, 0.3f, 0.3f, 1),
         {
             "warp (2303.7,238.2)",
             "type=5 flags=0x0 at=(2303.7,238.2) f4=256 f5=159 f42=0x4f5256414e01",
             "type=1 flags=0x0 at=(2303.7,238.2) f1=1 f42=0x4f5256414e01",
         }},
        {"drag: a far move with the button held posts only the drag",
         30,
         InputEvent::mouseMoveAbs(0.6f, 0.6f),
         {
             "type=6 flags=0x0 at=(2687.4,476.4) f4=384 f5=238 f42=0x4f5256414e01",
         }},
        {"drag: up",
         30,
         InputEvent::mouseButton(0, false, 0.6f, 0.6f, 1),
         {
             "type=2 flags=0x0 at=(2687.4,476.4) f1=1 f42=0x4f5256414e01",
         }},
        {"Shift down",
         300,
         InputEvent::keyEvent(56, true, shift),
         {
             "type=12 flags=0x20000 at=(0,0) key=56 f42=0x4f5256414e01",
         }},
        {"Shift-click down",
         30,
         InputEvent::mouseButton(0, true, 0.4f, 0.4f, 1),
         {
             "warp (2431.6,317.6)",
             "type=5 flags=0x20000 at=(2431.6,317.6) f4=-256 f5=-159 f42=0x4f5256414e01",
             "type=1 flags=0x20000 at=(2431.6,317.6) f1=1 f42=0x4f5256414e01",
         }},
        {"Shift-click up",
         30,
         InputEvent::mouseButton(0, false, 0.4f, 0.4f, 1),
         {
             "type=2 flags=0x20000 at=(2431.6,317.6) f1=1 f42=0x4f5256414e01",
         }},
        {"Shift up",
         30,
         InputEvent::keyEvent(56, false, none),
         {
             "type=12 flags=0x0 at=(0,0) key=56 f42=0x4f5256414e01",
         }},
        {"scroll began: may begin, then began, at a warped pointer",
         300,
         InputEvent::scroll(0, -10, false, 1, 0.5f, 0.5f),
         {
             "warp (2559.5,397)",
             "type=5 flags=0x0 at=(2559.5,397) f4=128 f5=79 f42=0x4f5256414e01",
             "type=22 flags=0x0 at=(2559.5,397) wheels=(0,0) f42=0x4f5256414e01 f88=1 f93=0 f94=0 f96=0 f97=0 f99=128 "
             "f123=0",
             "type=22 flags=0x0 at=(2559.5,397) wheels=(-10,0) f42=0x4f5256414e01 f88=1 f93=-655360 f94=0 f96=-10 "
             "f97=0 f99=1 f123=0",
         }},
        {"scroll changed",
         16,
         InputEvent::scroll(0, -20.5f, false, 2, 0.52f, 0.5f),
         {
             "type=22 flags=0x0 at=(2559.5,397) wheels=(-21,0) f42=0x4f5256414e01 f88=1 f93=-1343488 f94=0 f96=-21 "
             "f97=0 f99=2 f123=0",
         }},
        {"scroll ended",
         16,
         InputEvent::scroll(0, 0, false, 3, 0.52f, 0.5f),
         {
             "type=22 flags=0x0 at=(2559.5,397) wheels=(0,0) f42=0x4f5256414e01 f88=1 f93=0 f94=0 f96=0 f97=0 f99=4 "
             "f123=0",
         }},
        {"momentum begins",
         16,
         InputEvent::scroll(0, -30, true, 1, 0.52f, 0.5f),
         {
             "warp (2585.08,397)",
             "type=5 flags=0x0 at=(2585.08,397) f4=26 f5=0 f42=0x4f5256414e01",
             "type=22 flags=0x0 at=(2585.08,397) wheels=(-30,0) f42=0x4f5256414e01 f88=1 f93=-1966080 f94=0 f96=-30 "
             "f97=0 f99=0 f123=1",
         }},
        {"momentum continues",
         16,
         InputEvent::scroll(0, -15, true, 2, 0.52f, 0.5f),
         {
             "type=22 flags=0x0 at=(2585.08,397) wheels=(-15,0) f42=0x4f5256414e01 f88=1 f93=-983040 f94=0 f96=-15 "
             "f97=0 f99=0 f123=2",
         }},
        {"momentum ends",
         16,
         InputEvent::scroll(0, 0, true, 3, 0.52f, 0.5f),
         {
             "type=22 flags=0x0 at=(2585.08,397) wheels=(0,0) f42=0x4f5256414e01 f88=1 f93=0 f94=0 f96=0 f97=0 f99=0 "
             "f123=3",
         }},
        {"a pinch of 0.3: two Command-=",
         100,
         InputEvent::magnify(0.3f),
         {
             "type=10 flags=0x100000 at=(0,0) key=24 f42=0x4f5256414e01",
             "type=11 flags=0x100000 at=(0,0) key=24 f42=0x4f5256414e01",
             "type=10 flags=0x100000 at=(0,0) key=24 f42=0x4f5256414e01",
             "type=11 flags=0x100000 at=(0,0) key=24 f42=0x4f5256414e01",
         }},
        {"Command down",
         100,
         InputEvent::keyEvent(55, true, command),
         {
             "type=12 flags=0x100000 at=(0,0) key=55 f42=0x4f5256414e01",
         }},
        {"C down",
         30,
         InputEvent::keyEvent(8, true, command),
         {
             "type=10 flags=0x100000 at=(0,0) key=8 f42=0x4f5256414e01",
         }},
        {"C up completes an interaction",
         30,
         InputEvent::keyEvent(8, false, command),
         {
             "type=11 flags=0x100000 at=(0,0) key=8 f42=0x4f5256414e01",
         }},
        {"Command up",
         30,
         InputEvent::keyEvent(55, false, none),
         {
             "type=12 flags=0x0 at=(0,0) key=55 f42=0x4f5256414e01",
         }},
        {"17 UTF-16 units: 16 + 1, untagged",
         100,
         InputEvent::unicodeText("Hello, Orvane 123"),
         {
             "type=10 flags=0x0 at=(0,0) key=0 text=16u",
             "type=11 flags=0x0 at=(0,0) key=0 text=16u",
             "type=10 flags=0x0 at=(0,0) key=0 text=1u",
             "type=11 flags=0x0 at=(0,0) key=0 text=1u",
         }},
    };
}

inline std::vector<std::string> goldenCompletedInteractions() {
    return {
        "click 1 at (2047.9,79.4)",
        "click 2 at (2047.9,79.4)",
        "click 1 at (2687.4,476.4)",
        "click 1 at (2431.6,317.6)",
        "click 0",
        "click 0",
    };
}

// What the session's text leaves in Notes' focused field.
inline constexpr std::string_view goldenTypedText = "Hello, Orvane 123";

}  // namespace orvane::testing
