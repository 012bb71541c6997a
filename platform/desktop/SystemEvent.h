#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/desktop/Geometry.h"

namespace orvane {

enum class MouseButton : uint8_t { left, right, other };

enum class PointerEventType : uint8_t { mouseMoved, mouseDown, mouseUp, mouseDragged };

// One pointer event as the event system carries it. A synthetic event was
// posted by a process (EventPoster); a physical one came from the Mac's own
// mouse or trackpad. `userData` is the poster's free tag field (0 for
// physical events), by which a process recognises its own events.
struct PointerEvent {
    PointerEventType type = PointerEventType::mouseMoved;
    MouseButton button = MouseButton::left;  // for down, up and dragged
    Point location{};                        // global points
    bool isSynthetic = false;
    int64_t userData = 0;
    friend bool operator==(const PointerEvent&, const PointerEvent&) = default;
};

// Which event types a tap listens to.
class PointerEventMask {
  public:
    constexpr PointerEventMask(std::initializer_list<PointerEventType> types) {
        for (auto type : types) bits_ |= bit(type);
    }
    static constexpr PointerEventMask all() {
        return {PointerEventType::mouseMoved, PointerEventType::mouseDown, PointerEventType::mouseUp,
                PointerEventType::mouseDragged};
    }
    constexpr bool contains(PointerEventType type) const { return (bits_ & bit(type)) != 0; }

  private:
    static constexpr uint32_t bit(PointerEventType type) { return uint32_t{1} << static_cast<uint32_t>(type); }
    uint32_t bits_ = 0;
};

}  // namespace orvane
