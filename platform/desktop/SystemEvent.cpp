#include "platform/desktop/SystemEvent.h"

#include <fmt/format.h>

namespace orvane {

std::string utf8FromUtf16(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::string_view toString(SystemEventType type) {
    switch (type) {
        case SystemEventType::null: return "null";
        case SystemEventType::leftMouseDown: return "leftMouseDown";
        case SystemEventType::leftMouseUp: return "leftMouseUp";
        case SystemEventType::rightMouseDown: return "rightMouseDown";
        case SystemEventType::rightMouseUp: return "rightMouseUp";
        case SystemEventType::mouseMoved: return "mouseMoved";
        case SystemEventType::leftMouseDragged: return "leftMouseDragged";
        case SystemEventType::rightMouseDragged: return "rightMouseDragged";
        case SystemEventType::keyDown: return "keyDown";
        case SystemEventType::keyUp: return "keyUp";
        case SystemEventType::flagsChanged: return "flagsChanged";
        case SystemEventType::scrollWheel: return "scrollWheel";
        case SystemEventType::otherMouseDown: return "otherMouseDown";
        case SystemEventType::otherMouseUp: return "otherMouseUp";
        case SystemEventType::otherMouseDragged: return "otherMouseDragged";
        case SystemEventType::tapDisabledByTimeout: return "tapDisabledByTimeout";
        case SystemEventType::tapDisabledByUserInput: return "tapDisabledByUserInput";
    }
    return "unknown";
}

bool isButtonDown(SystemEventType type) {
    return type == SystemEventType::leftMouseDown || type == SystemEventType::rightMouseDown ||
           type == SystemEventType::otherMouseDown;
}

bool isPointerEvent(SystemEventType type) {
    switch (type) {
        case SystemEventType::leftMouseDown:
        case SystemEventType::leftMouseUp:
        case SystemEventType::rightMouseDown:
        case SystemEventType::rightMouseUp:
        case SystemEventType::mouseMoved:
        case SystemEventType::leftMouseDragged:
        case SystemEventType::rightMouseDragged:
        case SystemEventType::scrollWheel:
        case SystemEventType::otherMouseDown:
        case SystemEventType::otherMouseUp:
        case SystemEventType::otherMouseDragged: return true;
        default: return false;
    }
}

bool EventFields::set(uint32_t field, int64_t value) {
    for (size_t i = 0; i < count_; ++i) {
        if (entries_[i].field == field) {
            entries_[i].value = value;
            return true;
        }
    }
    if (count_ == capacity) return false;
    entries_[count_++] = {field, value};
    return true;
}

bool EventFields::contains(uint32_t field) const {
    for (size_t i = 0; i < count_; ++i) {
        if (entries_[i].field == field) return true;
    }
    return false;
}

bool operator==(const EventFields& a, const EventFields& b) {
    // The order fields were set in does not matter; a field set to 0 equals
    // one never set, as both read 0.
    auto covers = [](const EventFields& x, const EventFields& y) {
        for (size_t i = 0; i < x.count_; ++i) {
            if (y.get(x.entries_[i].field) != x.entries_[i].value) return false;
        }
        return true;
    };
    return covers(a, b) && covers(b, a);
}

std::optional<uint32_t> SystemEvent::button() const {
    switch (type) {
        case SystemEventType::leftMouseDown:
        case SystemEventType::leftMouseUp:
        case SystemEventType::leftMouseDragged: return 0;
        case SystemEventType::rightMouseDown:
        case SystemEventType::rightMouseUp:
        case SystemEventType::rightMouseDragged: return 1;
        case SystemEventType::otherMouseDown:
        case SystemEventType::otherMouseUp:
        case SystemEventType::otherMouseDragged: {
            const int64_t number = fields.get(event_field::buttonNumber);
            return number >= 2 && number <= 31 ? static_cast<uint32_t>(number) : 2u;
        }
        default: return std::nullopt;
    }
}

SystemEvent mouseButtonEvent(uint32_t button, bool down, Point location) {
    SystemEvent event{.location = location};
    if (button == 0) {
        event.type = down ? SystemEventType::leftMouseDown : SystemEventType::leftMouseUp;
    } else if (button == 1) {
        event.type = down ? SystemEventType::rightMouseDown : SystemEventType::rightMouseUp;
    } else {
        event.type = down ? SystemEventType::otherMouseDown : SystemEventType::otherMouseUp;
        event.fields.set(event_field::buttonNumber, button);
    }
    return event;
}

SystemEvent mouseDraggedEvent(uint32_t button, Point location) {
    SystemEvent event{.location = location};
    if (button == 0) {
        event.type = SystemEventType::leftMouseDragged;
    } else if (button == 1) {
        event.type = SystemEventType::rightMouseDragged;
    } else {
        event.type = SystemEventType::otherMouseDragged;
        event.fields.set(event_field::buttonNumber, button);
    }
    return event;
}

std::string describe(const SystemEvent& event) {
    std::string line = fmt::format("type={} flags={:#x} at=({:g},{:g})", static_cast<uint32_t>(event.type), event.flags,
                                   event.location.x, event.location.y);
    if (event.type == SystemEventType::keyDown || event.type == SystemEventType::keyUp ||
        event.type == SystemEventType::flagsChanged) {
        line += fmt::format(" key={}", event.keyCode);
    }
    if (!event.text.empty()) line += fmt::format(" text={}u", event.text.size());
    if (event.type == SystemEventType::scrollWheel) {
        line += fmt::format(" wheels=({},{})", event.scrollPixels[0], event.scrollPixels[1]);
    }
    // Fields in number order, so that the line does not depend on the order
    // they were set in.
    for (uint32_t field = 0; field < 256; ++field) {
        if (!event.fields.contains(field)) continue;
        const int64_t value = event.fields.get(field);
        if (field == event_field::sourceUserData) {
            line += fmt::format(" f{}={:#x}", field, value);
        } else {
            line += fmt::format(" f{}={}", field, value);
        }
    }
    return line;
}

}  // namespace orvane
