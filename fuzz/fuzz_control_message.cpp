#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/control/ControlFraming.h"
#include "core/control/ControlMessage.h"

// Any text either fails to decode with a typed error, or decodes to a message that
// encodes (a decoded message holds only finite numbers) and decodes again to an
// equal message. A receiver, which reads long strings where they lie in the
// text, gets the same message or the same error (or skips an unknown object).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // no frame carries an empty body
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = orvane::ControlMessage::decode(text);
    const auto received = orvane::ControlFraming::decodeWholeMessageLenient(orvane::asBytes(text));
    if (received && *received && !(message && **received == *message)) __builtin_trap();
    if (!received && (message || !(received.error() == orvane::ControlFramingError{message.error()}))) {
        __builtin_trap();
    }
    if (received && !*received && message) __builtin_trap();
    if (!message) return 0;
    auto encoded = message->encode();
    if (!encoded) __builtin_trap();
    auto again = orvane::ControlMessage::decode(*encoded);
    if (!again || !(*again == *message)) __builtin_trap();
    return 0;
}
