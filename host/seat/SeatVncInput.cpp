#include "host/seat/SeatVncInput.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

uint8_t buttonBit(SeatEventType type) {
    switch (type) {
        case SeatEventType::leftMouseDown:
        case SeatEventType::leftMouseUp: return 1;
        case SeatEventType::otherMouseDown:
        case SeatEventType::otherMouseUp: return 2;
        case SeatEventType::rightMouseDown:
        case SeatEventType::rightMouseUp: return 4;
        default: return 0;
    }
}

bool isPress(SeatEventType type) {
    return type == SeatEventType::leftMouseDown || type == SeatEventType::rightMouseDown ||
           type == SeatEventType::otherMouseDown;
}

// A framebuffer pixel of a place in 0 … 1 (not finite: the middle).
int pixelOf(double unit, double size) {
    const double clamped = std::isfinite(unit) ? std::clamp(unit, 0.0, 1.0) : 0.5;
    return std::clamp(static_cast<int>(std::floor(clamped * size)), 0, std::max(static_cast<int>(size) - 1, 0));
}

// The keysym of a key that types one printable ASCII character.
std::optional<uint32_t> characterKeysym(const std::string& characters) {
    if (characters.size() != 1) return std::nullopt;
    const auto character = static_cast<unsigned char>(characters[0]);
    if (character < 0x20 || character > 0x7E) return std::nullopt;
    return character;
}

}  // namespace

SeatVncInput::SeatVncInput(Parts parts) : parts_(std::move(parts)), wheel_(parts_.pixelsPerWheelClick) {}

void SeatVncInput::attach(SeatMachineView& view) {
    view.onEvent = [weak = weak_from_this(), &view](const SeatViewEvent& event) {
        if (auto self = weak.lock()) self->deliver(event, view);
    };
}

void SeatVncInput::deliver(const SeatViewEvent& event, const SeatMachineView& view) {
    auto sink = parts_.sink ? parts_.sink() : nullptr;
    if (!sink) return;
    if (const auto* mouseEvent = std::get_if<SeatMouseEvent>(&event)) return mouse(*mouseEvent, view, *sink);
    if (const auto* scrollEvent = std::get_if<SeatScrollEvent>(&event)) return scroll(*scrollEvent, *sink);
    key(std::get<SeatKeyEvent>(event), *sink);
}

void SeatVncInput::mouse(const SeatMouseEvent& event, const SeatMachineView& view, VncInputSink& sink) {
    const Size framebuffer = sink.framebufferSize();
    const Size bounds = view.boundsSize();
    if (framebuffer.width < 1 || framebuffer.height < 1 || bounds.width <= 0 || bounds.height <= 0) return;
    // The view's origin is its bottom left; the framebuffer's its top left.
    x_ = pixelOf((event.location.x - view.frame.x) / bounds.width, framebuffer.width);
    y_ = pixelOf(1 - (event.location.y - view.frame.y) / bounds.height, framebuffer.height);
    const uint8_t bit = buttonBit(event.type);
    buttons_ = isPress(event.type) ? (buttons_ | bit) : (buttons_ & ~bit);
    sink.sendPointer(x_, y_, buttons_);
}

bool SeatVncInput::pointerKnown(VncInputSink& sink) {
    if (x_ >= 0) return true;
    const Size framebuffer = sink.framebufferSize();
    if (framebuffer.width < 1 || framebuffer.height < 1) return false;
    // Where the bridge's pointer starts: the middle.
    x_ = pixelOf(0.5, framebuffer.width);
    y_ = pixelOf(0.5, framebuffer.height);
    return true;
}

void SeatVncInput::scroll(const SeatScrollEvent& event, VncInputSink& sink) {
    if (!pointerKnown(sink)) return;
    for (const auto& clicks : wheel_.add(event.wheel1, event.wheel2)) {
        // RFB numbers its buttons as X does: button n is bit n − 1.
        const auto bit = static_cast<uint8_t>(1u << (clicks.button - 1));
        for (int click = 0; click < clicks.count; ++click) {
            sink.sendPointer(x_, y_, buttons_ | bit);
            sink.sendPointer(x_, y_, buttons_);
        }
    }
}

void SeatVncInput::key(const SeatKeyEvent& event, VncInputSink& sink) {
    if (event.type == SeatEventType::flagsChanged) return modifierKey(event, sink);
    if (event.type == SeatEventType::keyUp) {
        const auto pressed = pressed_.find(event.keyCode);
        const auto keysym =
            pressed != pressed_.end() ? std::optional(pressed->second) : characterKeysym(event.characters).or_else([&] {
                return keysymForKeyCode(event.keyCode, parts_.command);
            });
        if (pressed != pressed_.end()) pressed_.erase(pressed);
        if (keysym) sink.sendKey(*keysym, false);
        return;
    }
    if (event.type != SeatEventType::keyDown) return;
    const auto keysym =
        characterKeysym(event.characters).or_else([&] { return keysymForKeyCode(event.keyCode, parts_.command); });
    if (!keysym) return;
    std::vector<uint32_t> wrapped;
    for (const uint32_t modifier : modifierKeysyms(event.modifierFlags, parts_.command)) {
        if (!heldModifiers_.contains(modifier)) wrapped.push_back(modifier);
    }
    for (const uint32_t modifier : wrapped) sink.sendKey(modifier, true);
    sink.sendKey(*keysym, true);
    for (auto modifier = wrapped.rbegin(); modifier != wrapped.rend(); ++modifier) sink.sendKey(*modifier, false);
    pressed_[event.keyCode] = *keysym;
}

void SeatVncInput::modifierKey(const SeatKeyEvent& event, VncInputSink& sink) {
    const auto keysym = keysymForKeyCode(event.keyCode, parts_.command);
    const auto flag = modifierFlagOfKey(event.keyCode, parts_.command);
    if (!keysym || !flag) return;
    const bool down = (event.modifierFlags & *flag) != 0;
    if (down == heldModifiers_.contains(*keysym)) return;
    if (down) {
        heldModifiers_.insert(*keysym);
    } else {
        heldModifiers_.erase(*keysym);
    }
    sink.sendKey(*keysym, down);
}

}  // namespace orvane
