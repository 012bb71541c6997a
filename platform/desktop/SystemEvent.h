#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/Geometry.h"

namespace orvane {

// The event types of the system's event stream, numbered as the event
// services number them (they travel in masks as 1 << type). The two
// tap-disabled notices reach only modifying taps, never the stream.
enum class SystemEventType : uint32_t {
    null = 0,
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

std::string_view toString(SystemEventType type);
bool isPointerEvent(SystemEventType type);  // moves, drags, buttons and scrolls
bool isButtonDown(SystemEventType type);

// The integer fields of an event, numbered as the event services number them.
namespace event_field {
inline constexpr uint32_t clickState = 1;
inline constexpr uint32_t buttonNumber = 3;
inline constexpr uint32_t deltaX = 4;
inline constexpr uint32_t deltaY = 5;
inline constexpr uint32_t sourceUserData = 42;  // the poster's own tag
inline constexpr uint32_t scrollIsContinuous = 88;
inline constexpr uint32_t scrollFixedPtDeltaAxis1 = 93;  // vertical × 65536
inline constexpr uint32_t scrollFixedPtDeltaAxis2 = 94;
inline constexpr uint32_t scrollPointDeltaAxis1 = 96;
inline constexpr uint32_t scrollPointDeltaAxis2 = 97;
inline constexpr uint32_t scrollPhase = 99;
inline constexpr uint32_t scrollMomentumPhase = 123;
}  // namespace event_field

// Modifier flags as the event services set them.
namespace event_flag {
inline constexpr uint64_t capsLock = 0x10000;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t function = 0x800000;
}  // namespace event_flag

// An event's integer fields: a small fixed table, so that copying or changing
// an event never allocates (a modifying tap's handler runs on the event
// thread and must not). Unset fields read 0.
class EventFields {
  public:
    static constexpr size_t capacity = 16;

    int64_t get(uint32_t field) const {
        for (size_t i = 0; i < count_; ++i) {
            if (entries_[i].field == field) return entries_[i].value;
        }
        return 0;
    }
    // False (and nothing set) when the table is full; the known fields above
    // all fit.
    bool set(uint32_t field, int64_t value);
    bool contains(uint32_t field) const;

    friend bool operator==(const EventFields& a, const EventFields& b);

  private:
    struct Entry {
        uint32_t field = 0;
        int64_t value = 0;
    };
    std::array<Entry, capacity> entries_{};
    size_t count_ = 0;
};

// One event of the system's event stream, as posted (EventPoster) and as event
// taps see it. A synthetic event was posted by a process; a physical one came
// from the Mac's own devices. `fields` carry the click state, button number,
// deltas, the poster's tag (sourceUserData, 0 for physical events) and the
// scroll fields; `keyCode` and `text` belong to key events (`text`: the
// Unicode string a key event types, UTF-16, at most 20 units as the event
// services allow); `scrollPixels` are the two wheels of a pixel scroll
// (vertical, horizontal).
struct SystemEvent {
    SystemEventType type = SystemEventType::mouseMoved;
    Point location{};  // global points
    uint64_t flags = 0;
    EventFields fields{};
    uint16_t keyCode = 0;
    std::u16string text{};
    std::array<int32_t, 2> scrollPixels{};
    bool isSynthetic = false;

    static constexpr size_t maxTextUnits = 20;

    int64_t userData() const { return fields.get(event_field::sourceUserData); }
    // The button a mouse event is about: 0 left, 1 right, else the number in
    // its buttonNumber field (2 when unset). None for other events.
    std::optional<uint32_t> button() const;
    friend bool operator==(const SystemEvent&, const SystemEvent&) = default;
};

// A mouse event of the right type for a button (0 left, 1 right, others) and
// phase; the button number field is set for buttons above 1.
SystemEvent mouseButtonEvent(uint32_t button, bool down, Point location);
SystemEvent mouseDraggedEvent(uint32_t button, Point location);

// One line per event for logs and golden tests:
// "type=12 flags=0x20000 at=(0,0) key=56 f1=2 f42=0x4f5256414e01".
std::string describe(const SystemEvent& event);

// A key event's typed text (UTF-16) as UTF-8, as a text field stores it; a
// lone surrogate becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view text);

// Which event types a tap listens to: bit (1 << type), as the event services'
// masks are built (the two notices are not in masks).
class SystemEventMask {
  public:
    constexpr SystemEventMask(std::initializer_list<SystemEventType> types) {
        for (auto type : types) bits_ |= bit(type);
    }
    static constexpr SystemEventMask fromBits(uint64_t bits) {
        SystemEventMask mask{};
        mask.bits_ = bits;
        return mask;
    }
    static constexpr SystemEventMask all() { return fromBits(~uint64_t{0}); }
    constexpr bool contains(SystemEventType type) const { return (bits_ & bit(type)) != 0; }
    constexpr uint64_t bits() const { return bits_; }

  private:
    static constexpr uint64_t bit(SystemEventType type) {
        const auto number = static_cast<uint32_t>(type);
        return number < 64 ? uint64_t{1} << number : 0;
    }
    uint64_t bits_ = 0;
};

}  // namespace orvane
