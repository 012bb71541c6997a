#include <cstddef>
#include <cstdint>

#include "core/common/JsonCodingDetail.h"
#include "core/control/USBControlFraming.h"
#include "core/wire/USBStreamFraming.h"
#include "core/wire/USBVideoFrameHeader.h"

// Feeds the input to the USB stream decoder in pieces, as a socket would, and
// parses every payload the way a receiver does. The first byte chooses
// whether the stream is authenticated and how large the pieces are.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool authenticated = (data[0] & 0x80) != 0;
    const size_t piece = (data[0] & 0x7F) + 1;
    orvane::ByteView rest(data + 1, size - 1);
    orvane::Bytes buffer;
    while (!rest.empty()) {
        const size_t take = std::min(piece, rest.size());
        buffer.insert(buffer.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
        rest = rest.subspan(take);
        while (true) {
            const size_t before = buffer.size();
            auto frame = orvane::USBStreamFraming::decodeNext(buffer, authenticated);
            if (!frame) {
                if (buffer.size() != before) __builtin_trap();
                return 0;  // the receiver closes the stream
            }
            if (!*frame) break;
            const auto& payload = (*frame)->payload;
            if (before - buffer.size() != orvane::USBStreamFraming::headerSize + payload.size()) __builtin_trap();
            switch ((*frame)->type) {
                case orvane::USBFrameType::beacon:
                    (void)orvane::json::decodeText<orvane::USBHostBeacon>(orvane::toString(payload));
                    break;
                case orvane::USBFrameType::control:
                    (void)orvane::USBControlFraming::decodeControlPayloadLenient(payload);
                    break;
                case orvane::USBFrameType::videoFrame:
                    if (auto envelope = orvane::USBVideoFrameEnvelope::decode(payload)) (void)envelope->encode();
                    break;
                default: break;
            }
        }
    }
    return 0;
}
