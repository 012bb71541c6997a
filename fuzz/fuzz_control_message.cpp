#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/control/ControlMessage.h"

// Any text either fails to decode with a typed error, or decodes to a message that
// encodes (a decoded message holds only finite numbers) and decodes again to an
// equal message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = orvane::ControlMessage::decode(text);
    if (!message) return 0;
    auto encoded = message->encode();
    if (!encoded) __builtin_trap();
    auto again = orvane::ControlMessage::decode(*encoded);
    if (!again || !(*again == *message)) __builtin_trap();
    return 0;
}
