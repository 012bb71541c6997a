#include "core/bridge/KorvellInputTranslator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {

namespace {

// Pointer acceleration. The cursor gain rises from 0.65 at rest towards 8.5
// in two stages (a fine one over about 1 px per frame, a coarse one over about
// 14); the drag gain from 1.1 towards 3.2, so that dragging stays precise.
struct AccelerationCurve {
    double cursorBase = 0.65;
    double cursorFineGain = 0.8;
    double cursorFineSpeed = 0.85;
    double cursorCoarseGain = 7.05;
    double cursorCoarseSpeed = 14.0;
    double dragBase = 1.1;
    double dragGain = 2.1;
    double dragSpeed = 12.0;
    // The frame ratio is held within 0.25 to 12; 100 ms is exactly 12 frames.
    double minFrameRatio = 0.25;
    uint16_t maxFrameDtMs = 100;
    double maxFrameRatio = 12.0;
};
constexpr AccelerationCurve curve{};

// Game-pad packet flags.
constexpr uint8_t padPresent = 0x01;
constexpr uint8_t padRightTrackpadAim = 0x02;
constexpr uint8_t padGyroAim = 0x04;
constexpr uint8_t padReleaseEverything = 0x08;
constexpr uint8_t dualShock4Profile = 2;

constexpr float pointerHere = -1;

bool fitsFiniteFloat(double value) {
    return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

int16_t saturatedSum(int16_t a, int16_t b) {
    const int sum = int{a} + int{b};
    return static_cast<int16_t>(std::clamp(sum, -32768, 32767));
}

uint8_t eventScrollPhase(uint8_t phase) {
    if (phase <= 3) return phase;
    return phase == 5 ? 1 : 4;  // "may begin" starts a gesture; everything else cancels
}

uint8_t eventFlags(uint8_t packetFlags) {
    return (packetFlags & padRightTrackpadAim) ? GamepadFlags::rightTrackpadAim : 0;
}

}  // namespace

double KorvellInputTranslator::cursorGain(double speed) {
    const double s = std::isfinite(speed) && speed >= 0 ? speed : 0;
    return curve.cursorBase + curve.cursorFineGain * (1 - std::exp(-s / curve.cursorFineSpeed)) +
           curve.cursorCoarseGain * (1 - std::exp(-s / curve.cursorCoarseSpeed));
}

double KorvellInputTranslator::dragGain(double speed) {
    if (!std::isfinite(speed) || speed < 0) return curve.dragBase;
    return curve.dragBase + curve.dragGain * (1 - std::exp(-speed / curve.dragSpeed));
}

std::pair<double, double> KorvellInputTranslator::acceleratedDelta(double dx, double dy, uint16_t dtMs,
                                                                   double sensitivity, bool dragging) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return {0, 0};
    if (!std::isfinite(sensitivity) || !(sensitivity > 0)) return {0, 0};
    double speed = std::hypot(dx, dy);
    if (!std::isfinite(speed) || !(speed > 0)) return {0, 0};
    if (dtMs >= curve.maxFrameDtMs) {
        speed /= curve.maxFrameRatio;
    } else if (dtMs > 0) {
        const double frames = dtMs / referenceFrameMs;
        speed = frames >= curve.minFrameRatio ? speed / frames : speed / curve.minFrameRatio;
    }
    const double k = sensitivity * (dragging ? dragGain(speed) : cursorGain(speed));
    const double ax = dx * k;
    const double ay = dy * k;
    // The motion leaves as floats: a product finite as a double but beyond
    // the float range would arrive as infinity (and its conversion is
    // undefined), so it counts as no motion too.
    if (!fitsFiniteFloat(ax) || !fitsFiniteFloat(ay)) return {0, 0};
    return {ax, ay};
}

std::pair<int16_t, int16_t> KorvellInputTranslator::blendGyroIntoRightStick(int16_t rightX, int16_t rightY,
                                                                            int16_t gyroX, int16_t gyroY,
                                                                            uint8_t flags) {
    const bool aiming = (flags & (padGyroAim | padRightTrackpadAim)) != 0;
    if (!aiming || (gyroX == 0 && gyroY == 0)) return {rightX, rightY};
    return {saturatedSum(rightX, gyroX), saturatedSum(rightY, gyroY)};
}

std::vector<InputEvent> KorvellInputTranslator::translateMove(const KorvellRealtimePacket::Move& move) {
    const auto [ax, ay] = acceleratedDelta(move.dx, move.dy, move.dtMs, sensitivity_, !heldMouseButtons_.empty());
    const double sx = ax + remainderX_;
    const double sy = ay + remainderY_;
    // Truncation stays in double: a peer's value cast through an integer type
    // could be out of its range.
    const double ix = std::trunc(sx);
    const double iy = std::trunc(sy);
    remainderX_ = sx - ix;
    remainderY_ = sy - iy;
    if (ix == 0 && iy == 0) return {};
    return {InputEvent::mouseMoveRel(static_cast<float>(ix), static_cast<float>(iy))};
}

std::vector<InputEvent> KorvellInputTranslator::translateButton(const KorvellRealtimePacket::Button& packet) {
    const uint8_t button = std::min<uint8_t>(packet.button, 2);
    const uint8_t clicks = packet.clickState == 0 ? 1 : packet.clickState;
    const auto event = [&](bool down) {
        return InputEvent::mouseButton(button, down, pointerHere, pointerHere, clicks);
    };
    switch (packet.action) {
        case 0: heldMouseButtons_.insert(button); return {event(true)};
        case 1: heldMouseButtons_.erase(button); return {event(false)};
        case 2: heldMouseButtons_.erase(button); return {event(true), event(false)};
        default: return {};
    }
}

void KorvellInputTranslator::appendGamepadRelease(std::vector<InputEvent>& events) {
    isGamepadActive_ = false;
    events.push_back(
        InputEvent::gamepadState({.flags = GamepadFlags{GamepadFlags::releaseAll}, .seq = nextGamepadSeq()}));
    events.push_back(InputEvent::gamepadControl(false, activeGamepadProfile_));
}

std::vector<InputEvent> KorvellInputTranslator::translateGamepad(const KorvellRealtimePacket::GamepadState& pad) {
    activeGamepadProfile_ = pad.profile == dualShock4Profile ? GamepadProfile::dualShock4 : GamepadProfile::xbox360;
    const bool present = (pad.flags & (padPresent | padReleaseEverything)) == padPresent;
    std::vector<InputEvent> events;
    if (present && !isGamepadActive_) {
        isGamepadActive_ = true;
        events.push_back(InputEvent::gamepadControl(true, activeGamepadProfile_));
    }
    InputEvent::GamepadState state{.seq = nextGamepadSeq()};
    if (pad.flags & padReleaseEverything) {
        state.flags = GamepadFlags{static_cast<uint8_t>(GamepadFlags::releaseAll | eventFlags(pad.flags))};
    } else {
        const auto [rightX, rightY] = blendGyroIntoRightStick(pad.rightX, pad.rightY, pad.gyroX, pad.gyroY, pad.flags);
        state.buttons = GamepadButtons{pad.buttons};
        state.leftTrigger = pad.leftTrigger;
        state.rightTrigger = pad.rightTrigger;
        state.leftThumbX = pad.leftX;
        state.leftThumbY = pad.leftY;
        state.rightThumbX = rightX;
        state.rightThumbY = rightY;
        state.flags = GamepadFlags{eventFlags(pad.flags)};
    }
    events.push_back(InputEvent::gamepadState(state));
    if (!present && isGamepadActive_) {
        isGamepadActive_ = false;
        events.push_back(InputEvent::gamepadControl(false, activeGamepadProfile_));
    }
    return events;
}

std::vector<InputEvent> KorvellInputTranslator::translate(const KorvellRealtimePacket& packet) {
    using P = KorvellRealtimePacket;
    return std::visit(
        [this](const auto& p) -> std::vector<InputEvent> {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, P::Move>) {
                return translateMove(p);
            } else if constexpr (std::is_same_v<T, P::Scroll>) {
                return {InputEvent::scroll(p.dx, p.dy, p.momentum != 0, eventScrollPhase(p.phase), pointerHere,
                                           pointerHere)};
            } else if constexpr (std::is_same_v<T, P::Magnify>) {
                if (p.delta == 0) return {};
                return {InputEvent::magnify(p.delta)};
            } else if constexpr (std::is_same_v<T, P::Button>) {
                return translateButton(p);
            } else if constexpr (std::is_same_v<T, P::WinDrag>) {
                return {InputEvent::windowDragScale(p.dx, p.dy, p.scale > 0 ? p.scale : 1.0f)};
            } else if constexpr (std::is_same_v<T, P::TypeDelta>) {
                return translateTypeDelta(p.backspaces, p.text, p.pressReturn);
            } else if constexpr (std::is_same_v<T, P::KeyCombo>) {
                return translateKeyCombo(p.spec, std::max<int>(1, p.repeatCount));
            } else if constexpr (std::is_same_v<T, P::GamepadState>) {
                return translateGamepad(p);
            } else {
                return {};  // heartbeat, ack, rumble, ignored: answered elsewhere or not at all
            }
        },
        packet.value);
}

std::vector<InputEvent> KorvellInputTranslator::releaseAllHeldControls() {
    std::vector<InputEvent> events;
    for (const uint8_t button : heldMouseButtons_) {
        events.push_back(InputEvent::mouseButton(button, false, pointerHere, pointerHere, 1));
    }
    heldMouseButtons_.clear();
    remainderX_ = 0;
    remainderY_ = 0;
    if (isGamepadActive_) appendGamepadRelease(events);
    return events;
}

std::vector<InputEvent> KorvellInputTranslator::releaseGamepadOnly() {
    std::vector<InputEvent> events;
    if (isGamepadActive_) appendGamepadRelease(events);
    return events;
}

}  // namespace orvane
