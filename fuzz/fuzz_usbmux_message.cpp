#include <cstddef>
#include <cstdint>

#include "core/common/Log.h"
#include "host/server/USBMuxProtocol.h"

// One message of the USB daemon as the watcher reads it: the 16-byte header's
// length check, then the body handed to the property-list reader (XML or
// binary). Nothing the daemon sends may abort the host.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvane::Log::setMinimumLevel(orvane::LogLevel::error);
    const orvane::ByteView input(data, size);
    if (input.size() >= orvane::USBMuxProtocol::headerSize) {
        (void)orvane::USBMuxProtocol::bodyLength(input.first(orvane::USBMuxProtocol::headerSize));
    }
    const auto message = orvane::USBMuxProtocol::parseBody(input);
    if (message && message->kind == orvane::USBMuxMessage::Kind::result && message->messageType != "Result") {
        __builtin_trap();
    }
    return 0;
}
