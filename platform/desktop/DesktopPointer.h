#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/desktop/DesktopSceneDevices.h"
#include "platform/desktop/SystemEvent.h"

namespace orvane {

// The simulated desktop's pointer and what the event system remembers of
// input: where the pointer is and which cursor it shows, the button held,
// whether mouse and cursor move together, the synthetic events posted, and
// when each event type last happened. It builds the events the physical
// mouse makes from that state.
//
// Plain state, not locked: DesktopModel holds it under its own mutex, since
// an event moves the pointer and raises the window it clicks in one step.
class DesktopPointer {
  public:
    // `createdNs`: the time events count from before the first of a type.
    DesktopPointer(ScenePointer pointer, uint64_t createdNs);

    const ScenePointer& state() const { return pointer_; }
    Point location() const { return pointer_.location; }
    void setCursor(std::optional<SystemCursor> cursor) { pointer_.cursor = std::move(cursor); }

    // The event a physical move makes: a drag while a button is held, with
    // its deltas from the pointer's location.
    SystemEvent moveEvent(Point location, uint64_t flags) const;
    // The event a physical button makes at the pointer; remembers the
    // button held.
    SystemEvent buttonEvent(uint32_t button, bool down, uint64_t flags);

    // Moves the pointer without an event.
    void warp(Point location, bool reassociate);
    bool mouseCursorAssociated() const { return mouseCursorAssociated_; }

    // Keeps the latest maxPosted synthetic events, in order.
    void recordPosted(const SystemEvent& event);
    const std::vector<SystemEvent>& posted() const { return posted_; }
    static constexpr size_t maxPosted = 65536;

    // An event took effect at `nowNs`: pointer events other than scrolls
    // move the pointer.
    void apply(const SystemEvent& event, uint64_t nowNs);
    double secondsSinceLast(SystemEventType type, uint64_t nowNs) const;

  private:
    ScenePointer pointer_;
    const uint64_t createdNs_;
    std::optional<uint32_t> heldButton_;
    bool mouseCursorAssociated_ = true;
    std::vector<SystemEvent> posted_;
    std::map<SystemEventType, uint64_t> lastEventNs_;
};

}  // namespace orvane
