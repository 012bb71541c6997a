#include "platform/x11/X11Keymap.h"

#include <algorithm>

namespace orvane {

X11Keymap X11Keymap::read(const X11Connection& connection) {
    X11Keymap map;
    const auto* setup = xcb_get_setup(connection.raw());
    const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto reply = connection.waitReply<xcb_get_keyboard_mapping_reply_t>(
        xcb_get_keyboard_mapping(connection.raw(), setup->min_keycode, count));
    if (!reply) return map;
    map.first_ = setup->min_keycode;
    map.perKeycode_ = reply->keysyms_per_keycode;
    const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    map.keysyms_.assign(keysyms, keysyms + std::max(length, 0));
    return map;
}

std::optional<X11Keymap::Key> X11Keymap::find(uint32_t keysym) const {
    if (perKeycode_ == 0 || keysym == 0) return std::nullopt;
    for (uint8_t column = 0; column < std::min<uint8_t>(perKeycode_, 2); ++column) {
        for (size_t index = column; index < keysyms_.size(); index += perKeycode_) {
            if (keysyms_[index] == keysym) {
                return Key{static_cast<xcb_keycode_t>(first_ + index / perKeycode_), column == 1};
            }
        }
    }
    return std::nullopt;
}

std::vector<xcb_keycode_t> X11Keymap::spareKeycodes() const {
    std::vector<xcb_keycode_t> spare;
    if (perKeycode_ == 0) return spare;
    for (size_t at = 0; at + perKeycode_ <= keysyms_.size(); at += perKeycode_) {
        const auto begin = keysyms_.begin() + static_cast<std::ptrdiff_t>(at);
        if (std::all_of(begin, begin + perKeycode_, [](uint32_t keysym) { return keysym == 0; })) {
            spare.push_back(static_cast<xcb_keycode_t>(first_ + at / perKeycode_));
        }
    }
    return spare;
}

uint32_t X11Keymap::keysymOf(xcb_keycode_t keycode) const {
    if (perKeycode_ == 0 || keycode < first_) return 0;
    const size_t at = static_cast<size_t>(keycode - first_) * perKeycode_;
    return at < keysyms_.size() ? keysyms_[at] : 0;
}

void X11Keymap::setKeycode(xcb_keycode_t keycode, uint32_t keysym) {
    if (perKeycode_ == 0 || keycode < first_) return;
    const size_t at = static_cast<size_t>(keycode - first_) * perKeycode_;
    if (at + perKeycode_ > keysyms_.size()) return;
    std::fill_n(keysyms_.begin() + static_cast<std::ptrdiff_t>(at), perKeycode_, keysym);
}

}  // namespace orvane
