#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/common/Bytes.h"
#include "core/wire/QuickMacAction.h"

namespace orvane {

// Modifier keys held during a key event (option set over 32 bits; unnamed bits
// are carried unchanged).
struct KeyModifiers {
    uint32_t rawValue = 0;

    static constexpr uint32_t command = 0x01;
    static constexpr uint32_t shift = 0x02;
    static constexpr uint32_t option = 0x04;
    static constexpr uint32_t control = 0x08;
    static constexpr uint32_t fn = 0x10;
    static constexpr uint32_t capsLock = 0x20;

    constexpr bool contains(uint32_t bits) const { return (rawValue & bits) == bits; }
    friend constexpr bool operator==(KeyModifiers, KeyModifiers) = default;
};

// Gamepad buttons with the bit assignment of the XInput button mask (0x0800
// has no name).
struct GamepadButtons {
    uint16_t rawValue = 0;

    static constexpr uint16_t dpadUp = 0x0001;
    static constexpr uint16_t dpadDown = 0x0002;
    static constexpr uint16_t dpadLeft = 0x0004;
    static constexpr uint16_t dpadRight = 0x0008;
    static constexpr uint16_t start = 0x0010;
    static constexpr uint16_t back = 0x0020;
    static constexpr uint16_t leftThumb = 0x0040;
    static constexpr uint16_t rightThumb = 0x0080;
    static constexpr uint16_t leftShoulder = 0x0100;
    static constexpr uint16_t rightShoulder = 0x0200;
    static constexpr uint16_t guide = 0x0400;
    static constexpr uint16_t a = 0x1000;
    static constexpr uint16_t b = 0x2000;
    static constexpr uint16_t x = 0x4000;
    static constexpr uint16_t y = 0x8000;

    constexpr bool contains(uint16_t bits) const { return (rawValue & bits) == bits; }
    friend constexpr bool operator==(GamepadButtons, GamepadButtons) = default;
};

struct GamepadFlags {
    uint8_t rawValue = 0;

    static constexpr uint8_t rightTrackpadAim = 0x01;
    static constexpr uint8_t releaseAll = 0x02;

    constexpr bool contains(uint8_t bits) const { return (rawValue & bits) == bits; }
    friend constexpr bool operator==(GamepadFlags, GamepadFlags) = default;
};

// The controller layout the client emulates; raw value = case index.
enum class GamepadProfile : uint8_t { xbox360, dualShock4 };

inline constexpr std::array<GamepadProfile, 2> allGamepadProfiles = {GamepadProfile::xbox360,
                                                                     GamepadProfile::dualShock4};
inline constexpr uint8_t rawValue(GamepadProfile profile) { return static_cast<uint8_t>(profile); }
inline constexpr std::optional<GamepadProfile> gamepadProfileFromRaw(uint8_t raw) {
    if (raw > 1) return std::nullopt;
    return static_cast<GamepadProfile>(raw);
}

// One input event from the client: pointer, keyboard, text, shortcut, window
// gesture or gamepad. It travels as the payload of an `input` datagram and, on
// an isolated seat, over the seat bridge. The meaning of button numbers, key
// codes, scroll phases and gamepad values belongs to the input injector; this
// type carries them unchanged.
//
// Wire form: a type byte (case index + 1, i.e. the variant index + 1), then the
// case's fields in declaration order, big-endian, floats as IEEE-754 bit
// patterns, Bools as 0/1 (read as true for any non-zero byte):
//    1 mouseMoveAbs      x(4) y(4)                                    9 bytes
//    2 mouseMoveRel      dx(4) dy(4)                                  9
//    3 mouseButton       button(1) down(1) x(4) y(4) clickCount(1)   12
//    4 scroll            dx(4) dy(4) isMomentum(1) phase(1) [x(4) y(4)]  11 or 19
//    5 magnify           delta(4)                                     5
//    6 keyEvent          keyCode(2) down(1) modifiers(4)              8
//    7 unicodeText       N(2) UTF-8(N)                                3 + N
//    8 quickAction       action(1)                                    2
//    9 windowResizeDelta dw(4) dh(4)                                  9
//   10 windowDragScale   dx(4) dy(4) scale(4)                        13
//   11 gamepadState      buttons(2) lt(1) rt(1) lx(2) ly(2) rx(2) ry(2) flags(1) seq(2)  16
//   12 gamepadControl    connected(1) profile(1)                      3
struct InputEvent {
    struct MouseMoveAbs {
        float x = 0;  // normalised to the streamed area, 0 to 1
        float y = 0;
        friend bool operator==(const MouseMoveAbs&, const MouseMoveAbs&) = default;
    };
    struct MouseMoveRel {
        float dx = 0;
        float dy = 0;
        friend bool operator==(const MouseMoveRel&, const MouseMoveRel&) = default;
    };
    struct MouseButton {
        uint8_t button = 0;
        bool down = false;
        float x = 0;
        float y = 0;
        uint8_t clickCount = 0;
        friend bool operator==(const MouseButton&, const MouseButton&) = default;
    };
    // x = y = -1 stands for "no pointer position"; a position is sent only
    // when both lie within 0 to 1.
    struct Scroll {
        float dx = 0;
        float dy = 0;
        bool isMomentum = false;
        uint8_t phase = 0;
        float x = -1;
        float y = -1;
        friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    struct Magnify {
        float delta = 0;
        friend bool operator==(const Magnify&, const Magnify&) = default;
    };
    struct KeyEvent {
        uint16_t keyCode = 0;
        bool down = false;
        KeyModifiers modifiers{};
        friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
    };
    struct UnicodeText {
        std::string text;  // UTF-8
        friend bool operator==(const UnicodeText&, const UnicodeText&) = default;
    };
    struct QuickAction {
        QuickMacAction action = QuickMacAction::missionControl;
        friend bool operator==(const QuickAction&, const QuickAction&) = default;
    };
    struct WindowResizeDelta {
        float dw = 0;
        float dh = 0;
        friend bool operator==(const WindowResizeDelta&, const WindowResizeDelta&) = default;
    };
    struct WindowDragScale {
        float dx = 0;
        float dy = 0;
        float scale = 1;
        friend bool operator==(const WindowDragScale&, const WindowDragScale&) = default;
    };
    struct GamepadState {
        GamepadButtons buttons{};
        uint8_t leftTrigger = 0;
        uint8_t rightTrigger = 0;
        int16_t leftThumbX = 0;
        int16_t leftThumbY = 0;
        int16_t rightThumbX = 0;
        int16_t rightThumbY = 0;
        GamepadFlags flags{};
        uint16_t seq = 0;
        friend bool operator==(const GamepadState&, const GamepadState&) = default;
    };
    struct GamepadControl {
        bool connected = false;
        GamepadProfile profile = GamepadProfile::xbox360;
        friend bool operator==(const GamepadControl&, const GamepadControl&) = default;
    };

    // The variant index is the case index; keep the order.
    using Value = std::variant<MouseMoveAbs, MouseMoveRel, MouseButton, Scroll, Magnify, KeyEvent, UnicodeText,
                               QuickAction, WindowResizeDelta, WindowDragScale, GamepadState, GamepadControl>;

    // Most text one event carries: the writer cuts longer text at a scalar
    // boundary so that at most this many UTF-8 bytes are sent.
    static constexpr size_t maxTextBytes = 1000;

    Value value;

    static InputEvent mouseMoveAbs(float x, float y) { return {MouseMoveAbs{x, y}}; }
    static InputEvent mouseMoveRel(float dx, float dy) { return {MouseMoveRel{dx, dy}}; }
    static InputEvent mouseButton(uint8_t button, bool down, float x, float y, uint8_t clickCount) {
        return {MouseButton{button, down, x, y, clickCount}};
    }
    static InputEvent scroll(float dx, float dy, bool isMomentum, uint8_t phase, float x = -1, float y = -1) {
        return {Scroll{dx, dy, isMomentum, phase, x, y}};
    }
    static InputEvent magnify(float delta) { return {Magnify{delta}}; }
    static InputEvent keyEvent(uint16_t keyCode, bool down, KeyModifiers modifiers) {
        return {KeyEvent{keyCode, down, modifiers}};
    }
    static InputEvent unicodeText(std::string text) { return {UnicodeText{std::move(text)}}; }
    // A text of any length as consecutive unicodeText events that each reach
    // the wire whole: at most maxTextBytes each, cut between scalars where
    // serialize() would cut (an ill-formed byte counts as the three bytes of
    // the U+FFFD it becomes). A text that fits stays one event; an empty text
    // gives none. Joined, the events' texts are the input.
    static std::vector<InputEvent> unicodeTextEvents(std::string_view text);
    static InputEvent quickAction(QuickMacAction action) { return {QuickAction{action}}; }
    static InputEvent windowResizeDelta(float dw, float dh) { return {WindowResizeDelta{dw, dh}}; }
    static InputEvent windowDragScale(float dx, float dy, float scale) { return {WindowDragScale{dx, dy, scale}}; }
    static InputEvent gamepadState(const GamepadState& state) { return {state}; }
    static InputEvent gamepadControl(bool connected, GamepadProfile profile) {
        return {GamepadControl{connected, profile}};
    }

    // The type byte: case index + 1.
    uint8_t typeByte() const { return static_cast<uint8_t>(value.index() + 1); }

    // The wire form above. A scroll position outside 0 to 1 (or not finite) is
    // left out. Text is written scalar by scalar and stops before the first
    // scalar that would pass maxTextBytes; an ill-formed byte in the text
    // counts as U+FFFD, so the output is always valid UTF-8.
    Bytes serialize() const;

    // Nothing for an empty input, an unknown type byte, a layout cut short,
    // a non-finite coordinate or delta, a drag scale that is not above 0,
    // text that is not valid UTF-8, an unknown quick action or gamepad profile.
    // A scroll position that is missing or out of range reads as -1, -1.
    // Bytes after the event's layout are ignored.
    static std::optional<InputEvent> deserialize(ByteView bytes);

    // The discrete events the client sends redundantly because losing one
    // would leave the host in the wrong state (a button held, a key stuck).
    bool isDiscreteCriticalForRedundantSend() const;

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

}  // namespace orvane
