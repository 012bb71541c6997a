#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/SystemEvent.h"
#include "platform/vm/GuestMachineInterface.h"

namespace orvane {

// The events take the system's event type numbers and modifier flags
// (SystemEventType, event_flag).
using SeatEventType = SystemEventType;

// A mouse event addressed to the view: its location in window coordinates
// (origin bottom left) and the seconds of system uptime it carries.
struct SeatMouseEvent {
    SeatEventType type = SeatEventType::mouseMoved;
    Point location{};
    uint64_t modifierFlags = 0;
    double timestamp = 0;
    int64_t windowNumber = 0;
    int64_t eventNumber = 0;
    int64_t clickCount = 0;
    float pressure = 0;
    friend bool operator==(const SeatMouseEvent&, const SeatMouseEvent&) = default;
};

struct SeatKeyEvent {
    SeatEventType type = SeatEventType::keyDown;
    uint64_t modifierFlags = 0;
    double timestamp = 0;
    int64_t windowNumber = 0;
    std::string characters{};
    std::string charactersIgnoringModifiers{};
    bool isRepeat = false;
    uint16_t keyCode = 0;
    friend bool operator==(const SeatKeyEvent&, const SeatKeyEvent&) = default;
};

// A continuous pixel scroll with two wheels; the phases as the graphics
// services number them (scroll: 1 began, 2 changed, 4 ended, 8 cancelled;
// momentum: 1 began, 2 continued, 3 ended).
struct SeatScrollEvent {
    int32_t wheel1 = 0;  // vertical
    int32_t wheel2 = 0;  // horizontal
    int32_t wheel3 = 0;
    bool continuous = true;
    int64_t scrollPhase = 0;
    int64_t momentumPhase = 0;
    friend bool operator==(const SeatScrollEvent&, const SeatScrollEvent&) = default;
};

using SeatViewEvent = std::variant<SeatMouseEvent, SeatKeyEvent, SeatScrollEvent>;

// The view that shows the guest machine inside the seat's surface window and
// takes the events synthesised for it. Its machine is attached and detached
// by the window; `onEvent` is where the delivered events go (the machine's
// input, or a test's record). Main queue.
class SeatMachineView {
  public:
    std::shared_ptr<GuestMachineInterface> virtualMachine;
    Rect frame{};  // in window coordinates; its bounds are (0, 0, width, height)
    bool capturesSystemKeys = false;
    bool isFirstResponder = false;
    std::function<void(const SeatViewEvent& event)> onEvent;

    Size boundsSize() const { return frame.size(); }
    // The content view sits at the window's origin, so view and window
    // coordinates agree.
    Point convertToWindow(Point point) const { return {point.x + frame.x, point.y + frame.y}; }
    void deliver(const SeatViewEvent& event) {
        if (onEvent) onEvent(event);
    }
};

}  // namespace orvane
