#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/X11Connection.h"

namespace orvane {

// The server's keyboard mapping as XTest input needs it: which keycode (and
// whether with Shift) types a keysym, and which keycodes have no keysym at
// all (spare ones to remap for characters the keyboard lacks).
class X11Keymap {
  public:
    struct Key {
        xcb_keycode_t keycode = 0;
        bool shifted = false;
        friend bool operator==(const Key&, const Key&) = default;
    };

    // Reads the mapping; an empty map when the server does not answer.
    static X11Keymap read(const X11Connection& connection);

    // The first key that gives `keysym` unshifted, else shifted.
    std::optional<Key> find(uint32_t keysym) const;
    // Keycodes without any keysym, lowest first.
    std::vector<xcb_keycode_t> spareKeycodes() const;
    // The keysym of a keycode without modifiers; 0 when it has none.
    uint32_t keysymOf(xcb_keycode_t keycode) const;
    uint8_t keysymsPerKeycode() const { return perKeycode_; }
    // Records a remap of one keycode to `keysym` in every column.
    void setKeycode(xcb_keycode_t keycode, uint32_t keysym);

  private:
    xcb_keycode_t first_ = 0;
    uint8_t perKeycode_ = 0;
    std::vector<uint32_t> keysyms_;
};

}  // namespace orvane
