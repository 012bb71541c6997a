#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "core/wire/InputEvent.h"
#include "platform/desktop/SystemEvent.h"

namespace orvane {

// The events the input injector posts, built from plain values: the field
// numbers, roundings, flag mapping and phase numbers the event services
// expect. Pure; the injector adds the location-dependent callbacks and posts.
struct SyntheticEvents {
    // Every event the injector posts, typed text excepted, carries this in
    // its source user-data field, so that the mouse fence knows the host's
    // own events: the bytes "ORVAN" and 0x01, most significant first.
    static constexpr int64_t orvaneEventSourceTag = 0x4F5256414E01;
    // Scroll deltas beyond this many pixels are taken as this many.
    static constexpr double scrollDeltaLimit = 32000;
    // Virtual key codes 54 to 63 are the modifier keys (command, shift,
    // caps lock, option, control, their right-hand twins, function).
    static constexpr uint16_t firstModifierKeyCode = 54;
    static constexpr uint16_t lastModifierKeyCode = 63;

    static bool isModifierKeyCode(uint16_t keyCode);
    // Nearest integer, halves away from zero; NaN or outside the signed
    // 64-bit range gives 0.
    static int64_t rounded(double value);
    // A flag for each member whose bits are all set; no other flag.
    static uint64_t flags(KeyModifiers modifiers);

    // A move, or a drag of the held button (left before right before any
    // other), with the rounded deltas when either is not 0.
    static SystemEvent mouseMove(Point at, const std::set<uint8_t>& heldButtons, double deltaX, double deltaY);
    // A button down or up with its click state (at least 1) and, above
    // button 1, its number.
    static SystemEvent mouseButton(uint8_t button, bool down, uint8_t clickCount, Point at);
    // A pixel scroll with both wheels and the continuous, point and
    // fixed-point delta fields. Gesture phases: 1 began, 2 changed, 3 ended
    // (4), 4 cancelled (8), 5 may begin (128); momentum phases: 1 begin,
    // 3 and 4 end (3), others continue (2).
    static SystemEvent scroll(bool isMomentum, uint8_t phase, double deltaX, double deltaY, Point at);
    static SystemEvent key(uint16_t keyCode, bool down);
    // A key down or up of virtual key 0 that types `chunk` (flags 0, no tag).
    static SystemEvent text(std::u16string_view chunk, bool down);

    // Marks a pointer, button, scroll or key event as the host's own.
    static void tag(SystemEvent& event, uint64_t eventFlags);
};

}  // namespace orvane
