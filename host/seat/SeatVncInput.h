#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "host/seat/SeatMachineView.h"
#include "platform/vnc/VncInputSink.h"
#include "platform/x11/WheelClicks.h"
#include "platform/x11/X11KeyTable.h"

namespace orvane {

// Drives the guest over its RFB connection with the events the input bridge
// synthesises for the machine view, so that the bridge's own road reaches a
// guest without an agent:
// - the pointer goes to the framebuffer pixel under the event's place in
//   the view, with RFB's buttons as the event types press and release them;
// - pixel scrolls become wheel clicks at the pointer;
// - keys go as X keysyms: a key that types one printable ASCII character
//   sends that character (the guest's layout need not match ours), other
//   keys their key table entry; a key's release sends what its press sent;
// - modifier keys follow the flags-changed events, and a key whose flags
//   hold modifiers that are not down (the bridge's shortcuts) is wrapped in
//   presses and releases of them.
// Without a connection, or before its framebuffer is known, events are
// dropped.
//
// Main queue, where the view's events arrive; sending never blocks.
class SeatVncInput final : public std::enable_shared_from_this<SeatVncInput> {
  public:
    struct Parts {
        // Asked afresh for every event: the connection of the guest's screen.
        std::function<std::shared_ptr<VncInputSink>()> sink;
        CommandModifier command = CommandModifier::control;
        double pixelsPerWheelClick = 40;
    };

    explicit SeatVncInput(Parts parts);

    // Makes this the receiver of the view's events (held weakly; the view
    // must outlive the installation).
    void attach(SeatMachineView& view);
    void deliver(const SeatViewEvent& event, const SeatMachineView& view);

  private:
    void mouse(const SeatMouseEvent& event, const SeatMachineView& view, VncInputSink& sink);
    void scroll(const SeatScrollEvent& event, VncInputSink& sink);
    void key(const SeatKeyEvent& event, VncInputSink& sink);
    void modifierKey(const SeatKeyEvent& event, VncInputSink& sink);
    bool pointerKnown(VncInputSink& sink);

    const Parts parts_;
    WheelClicks wheel_;
    uint8_t buttons_ = 0;
    int x_ = -1;  // -1: no pointer event yet
    int y_ = -1;
    std::map<uint16_t, uint32_t> pressed_;  // key code → the keysym its press sent
    std::set<uint32_t> heldModifiers_;      // modifier keysyms down by flags-changed events
};

}  // namespace orvane
