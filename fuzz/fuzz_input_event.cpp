#include <cstddef>
#include <cstdint>
#include <variant>

#include "core/wire/InputEvent.h"

// Any bytes either fail to parse or give an event whose wire form parses back
// to the same event (text beyond the writer's 1000-byte cap excepted, which is
// cut but must still parse).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto event = orvane::InputEvent::deserialize(orvane::ByteView(data, size));
    if (!event) return 0;
    const orvane::Bytes wire = event->serialize();
    auto again = orvane::InputEvent::deserialize(wire);
    if (!again) __builtin_trap();
    const auto* text = std::get_if<orvane::InputEvent::UnicodeText>(&event->value);
    const bool cut = text && text->text.size() > orvane::InputEvent::maxTextBytes;
    if (!cut && !(*again == *event)) __builtin_trap();
    if (wire.size() > 1003) __builtin_trap();
    return 0;
}
