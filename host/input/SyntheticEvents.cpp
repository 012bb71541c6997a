#include "host/input/SyntheticEvents.h"

#include <algorithm>
#include <cmath>

namespace orvane {

bool SyntheticEvents::isModifierKeyCode(uint16_t keyCode) {
    return keyCode >= firstModifierKeyCode && keyCode <= lastModifierKeyCode;
}

int64_t SyntheticEvents::rounded(double value) {
    const double whole = std::round(value);  // halves away from zero
    // 2^63 is the first double outside the range; NaN fails both tests.
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return 0;
    return static_cast<int64_t>(whole);
}

uint64_t SyntheticEvents::flags(KeyModifiers modifiers) {
    uint64_t result = 0;
    if (modifiers.contains(KeyModifiers::command)) result |= event_flag::command;
    if (modifiers.contains(KeyModifiers::shift)) result |= event_flag::shift;
    if (modifiers.contains(KeyModifiers::option)) result |= event_flag::option;
    if (modifiers.contains(KeyModifiers::control)) result |= event_flag::control;
    if (modifiers.contains(KeyModifiers::fn)) result |= event_flag::function;
    if (modifiers.contains(KeyModifiers::capsLock)) result |= event_flag::capsLock;
    return result;
}

SystemEvent SyntheticEvents::mouseMove(Point at, const std::set<uint8_t>& heldButtons, double deltaX, double deltaY) {
    SystemEvent event{.type = SystemEventType::mouseMoved, .location = at};
    if (heldButtons.contains(0)) {
        event = mouseDraggedEvent(0, at);
    } else if (heldButtons.contains(1)) {
        event = mouseDraggedEvent(1, at);
    } else if (!heldButtons.empty()) {
        event = mouseDraggedEvent(*heldButtons.begin(), at);
    }
    if (deltaX != 0 || deltaY != 0) {
        event.fields.set(event_field::deltaX, rounded(deltaX));
        event.fields.set(event_field::deltaY, rounded(deltaY));
    }
    return event;
}

SystemEvent SyntheticEvents::mouseButton(uint8_t button, bool down, uint8_t clickCount, Point at) {
    SystemEvent event = mouseButtonEvent(button, down, at);
    event.fields.set(event_field::clickState, clickCount >= 2 ? clickCount : 1);
    return event;
}

namespace {

double limitedScrollDelta(double delta) {
    if (!std::isfinite(delta)) return 0;
    return std::clamp(delta, -SyntheticEvents::scrollDeltaLimit, SyntheticEvents::scrollDeltaLimit);
}

int64_t gesturePhaseField(uint8_t phase) {
    switch (phase) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 4;
        case 4: return 8;
        case 5: return 128;
        default: return 0;
    }
}

int64_t momentumPhaseField(uint8_t phase) {
    if (phase == 1) return 1;
    if (phase == 3 || phase == 4) return 3;
    return 2;
}

}  // namespace

SystemEvent SyntheticEvents::scroll(bool isMomentum, uint8_t phase, double deltaX, double deltaY, Point at) {
    const double vertical = limitedScrollDelta(deltaY);
    const double horizontal = limitedScrollDelta(deltaX);
    const int64_t roundedVertical = rounded(vertical);
    const int64_t roundedHorizontal = rounded(horizontal);
    SystemEvent event{.type = SystemEventType::scrollWheel,
                      .location = at,
                      .scrollPixels = {static_cast<int32_t>(roundedVertical), static_cast<int32_t>(roundedHorizontal)}};
    event.fields.set(event_field::scrollIsContinuous, 1);
    event.fields.set(event_field::scrollPointDeltaAxis1, roundedVertical);
    event.fields.set(event_field::scrollPointDeltaAxis2, roundedHorizontal);
    event.fields.set(event_field::scrollFixedPtDeltaAxis1, rounded(vertical * 65536));
    event.fields.set(event_field::scrollFixedPtDeltaAxis2, rounded(horizontal * 65536));
    event.fields.set(event_field::scrollPhase, isMomentum ? 0 : gesturePhaseField(phase));
    event.fields.set(event_field::scrollMomentumPhase, isMomentum ? momentumPhaseField(phase) : 0);
    return event;
}

SystemEvent SyntheticEvents::key(uint16_t keyCode, bool down) {
    return {.type = down ? SystemEventType::keyDown : SystemEventType::keyUp, .keyCode = keyCode};
}

SystemEvent SyntheticEvents::text(std::u16string_view chunk, bool down) {
    SystemEvent event = key(0, down);
    event.text.assign(chunk);
    return event;
}

void SyntheticEvents::tag(SystemEvent& event, uint64_t eventFlags) {
    event.fields.set(event_field::sourceUserData, orvaneEventSourceTag);
    event.flags = eventFlags;
}

}  // namespace orvane
