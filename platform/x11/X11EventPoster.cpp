#include "platform/x11/X11EventPoster.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// X's button for an event's button: left 1, right 3, middle 2, then 8, 9…
// (4 to 7 are the wheel).
uint8_t xButton(uint32_t button) {
    if (button == 0) return 1;
    if (button == 1) return 3;
    if (button == 2) return 2;
    return static_cast<uint8_t>(std::min<uint32_t>(button + 5, 255));
}

// The scalars of UTF-16 text; a lone surrogate is skipped.
std::vector<char32_t> scalarsOf(const std::u16string& text) {
    std::vector<char32_t> scalars;
    for (size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
            text[at + 1] <= 0xDFFF) {
            scalars.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[at + 1] - 0xDC00));
            ++at;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            scalars.push_back(unit);
        }
    }
    return scalars;
}

}  // namespace

X11EventPoster::X11EventPoster(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                               CommandModifier command, Tuning tuning)
    : connection_(std::move(connection)),
      displays_(std::move(displays)),
      command_(command),
      tuning_(tuning),
      wheel_(tuning.pixelsPerWheelClick) {
    const auto* extension = xcb_get_extension_data(connection_->raw(), &xcb_test_id);
    available_ = extension != nullptr && extension->present != 0;
}

X11EventPoster::~X11EventPoster() {
    std::lock_guard guard(mutex_);
    if (remapped_.empty()) return;
    // The borrowed keycodes go back to having no keysym.
    const auto perKeycode = keymap_.keysymsPerKeycode();
    const std::vector<uint32_t> none(perKeycode, 0);
    for (const auto keycode : remapped_) {
        xcb_change_keyboard_mapping(connection_->raw(), 1, keycode, perKeycode, none.data());
    }
    xcb_flush(connection_->raw());
}

void X11EventPoster::sync() {
    (void)connection_->waitReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_->raw()));
}

const X11Keymap& X11EventPoster::keymapLocked() {
    const auto now = std::chrono::steady_clock::now();
    if (keymap_.keysymsPerKeycode() == 0 || now - keymapReadAt_ > tuning_.keymapFreshness) {
        keymap_ = X11Keymap::read(*connection_);
        keymapReadAt_ = now;
    }
    return keymap_;
}

void X11EventPoster::fake(uint8_t type, uint8_t detail, int16_t x, int16_t y) {
    xcb_test_fake_input(connection_->raw(), type, detail, XCB_CURRENT_TIME, connection_->root(), x, y, 0);
}

void X11EventPoster::moveTo(Point location) {
    const Point origin = displays_->globalOrigin();
    const auto coordinate = [](double value) {
        return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
    };
    fake(XCB_MOTION_NOTIFY, 0, coordinate(location.x + origin.x), coordinate(location.y + origin.y));
}

void X11EventPoster::post(const SystemEvent& event) {
    if (!available_) return;
    std::lock_guard guard(mutex_);
    lastEvent_[event.type] = std::chrono::steady_clock::now();
    lastUserData_ = event.userData();
    switch (event.type) {
        case SystemEventType::mouseMoved:
        case SystemEventType::leftMouseDragged:
        case SystemEventType::rightMouseDragged:
        case SystemEventType::otherMouseDragged: moveTo(event.location); break;
        case SystemEventType::leftMouseDown:
        case SystemEventType::rightMouseDown:
        case SystemEventType::otherMouseDown: button(event, true); break;
        case SystemEventType::leftMouseUp:
        case SystemEventType::rightMouseUp:
        case SystemEventType::otherMouseUp: button(event, false); break;
        case SystemEventType::scrollWheel: scroll(event); break;
        case SystemEventType::keyDown:
        case SystemEventType::keyUp: key(event); break;
        case SystemEventType::flagsChanged: flagsChanged(event); break;
        default: return;
    }
    sync();
}

std::vector<xcb_keycode_t> X11EventPoster::holdModifiers(uint64_t flags, std::optional<xcb_keycode_t> except) {
    std::vector<xcb_keycode_t> held;
    const auto& map = keymapLocked();
    for (const auto keysym : modifierKeysyms(flags, command_)) {
        const auto key = map.find(keysym);
        if (!key || key->keycode == except || std::find(held.begin(), held.end(), key->keycode) != held.end()) continue;
        fake(XCB_KEY_PRESS, key->keycode);
        held.push_back(key->keycode);
    }
    // Lock toggles: a press and release turns it on, another turns it off.
    if (flags & event_flag::capsLock) {
        if (const auto lock = map.find(x11_keysym::capsLock); lock && lock->keycode != except) {
            fake(XCB_KEY_PRESS, lock->keycode);
            fake(XCB_KEY_RELEASE, lock->keycode);
            held.push_back(static_cast<xcb_keycode_t>(0));  // marks the toggle to undo
            held.push_back(lock->keycode);
        }
    }
    return held;
}

void X11EventPoster::release(const std::vector<xcb_keycode_t>& keys) {
    for (size_t at = keys.size(); at-- > 0;) {
        if (at > 0 && keys[at - 1] == 0) {
            fake(XCB_KEY_PRESS, keys[at]);
            fake(XCB_KEY_RELEASE, keys[at]);
            --at;
            continue;
        }
        fake(XCB_KEY_RELEASE, keys[at]);
    }
}

void X11EventPoster::button(const SystemEvent& event, bool down) {
    moveTo(event.location);
    const auto held = holdModifiers(event.flags, std::nullopt);
    fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, xButton(event.button().value_or(0)));
    release(held);
}

void X11EventPoster::scroll(const SystemEvent& event) {
    double pixels[2] = {static_cast<double>(event.scrollPixels[0]), static_cast<double>(event.scrollPixels[1])};
    if (pixels[0] == 0 && pixels[1] == 0) {
        pixels[0] = static_cast<double>(event.fields.get(event_field::scrollPointDeltaAxis1));
        pixels[1] = static_cast<double>(event.fields.get(event_field::scrollPointDeltaAxis2));
    }
    const auto held = holdModifiers(event.flags, std::nullopt);
    for (const auto& clicks : wheel_.add(pixels[0], pixels[1])) {
        for (int click = 0; click < clicks.count; ++click) {
            fake(XCB_BUTTON_PRESS, clicks.button);
            fake(XCB_BUTTON_RELEASE, clicks.button);
        }
    }
    release(held);
}

void X11EventPoster::key(const SystemEvent& event) {
    const bool down = event.type == SystemEventType::keyDown;
    if (!event.text.empty()) {
        if (down)
            typeText(event.text.size() > SystemEvent::maxTextUnits ? event.text.substr(0, SystemEvent::maxTextUnits)
                                                                   : event.text);
        return;
    }
    const auto keysym = keysymForKeyCode(event.keyCode, command_);
    if (!keysym) return;
    const auto key = keymapLocked().find(*keysym);
    if (!key) return;
    const auto held = holdModifiers(event.flags, key->keycode);
    fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key->keycode);
    release(held);
}

void X11EventPoster::flagsChanged(const SystemEvent& event) {
    const auto keysym = keysymForKeyCode(event.keyCode, command_);
    if (!keysym) return;
    const auto key = keymapLocked().find(*keysym);
    if (!key) return;
    const auto flag = modifierFlagOfKey(event.keyCode, command_);
    if (!flag) return;
    fake((event.flags & *flag) ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key->keycode);
}

void X11EventPoster::typeText(const std::u16string& text) {
    for (const char32_t scalar : scalarsOf(text)) typeScalar(scalar);
}

void X11EventPoster::typeScalar(char32_t scalar) {
    const uint32_t keysym = keysymForScalar(scalar);
    auto key = keymapLocked().find(keysym);
    if (!key) {
        // Borrow a keycode without keysyms, in turn, so that a client still
        // reading the last character's mapping is not handed this one's.
        std::vector<xcb_keycode_t> pool = remapped_;
        for (const auto keycode : keymap_.spareKeycodes()) pool.push_back(keycode);
        if (pool.empty()) return;
        const xcb_keycode_t keycode = pool[nextSpare_++ % pool.size()];
        const std::vector<uint32_t> keysyms(keymap_.keysymsPerKeycode(), keysym);
        xcb_change_keyboard_mapping(connection_->raw(), 1, keycode, keymap_.keysymsPerKeycode(), keysyms.data());
        sync();
        keymap_.setKeycode(keycode, keysym);
        if (std::find(remapped_.begin(), remapped_.end(), keycode) == remapped_.end()) remapped_.push_back(keycode);
        key = X11Keymap::Key{keycode, false};
    }
    std::vector<xcb_keycode_t> held;
    if (key->shifted) held = holdModifiers(event_flag::shift, key->keycode);
    fake(XCB_KEY_PRESS, key->keycode);
    fake(XCB_KEY_RELEASE, key->keycode);
    release(held);
}

void X11EventPoster::warpPointer(Point location, bool) {
    const Point origin = displays_->globalOrigin();
    xcb_warp_pointer(connection_->raw(), XCB_NONE, connection_->root(), 0, 0, 0, 0,
                     static_cast<int16_t>(std::lround(location.x + origin.x)),
                     static_cast<int16_t>(std::lround(location.y + origin.y)));
    xcb_flush(connection_->raw());
}

void X11EventPoster::noteEvent(SystemEventType type) {
    std::lock_guard guard(mutex_);
    lastEvent_[type] = std::chrono::steady_clock::now();
}

double X11EventPoster::secondsSinceLastEvent(SystemEventType type) const {
    std::lock_guard guard(mutex_);
    const auto found = lastEvent_.find(type);
    const auto since = found == lastEvent_.end() ? startedAt_ : found->second;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace orvane
