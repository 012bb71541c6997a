#include <cstddef>
#include <cstdint>

#include "host/seat/SeatBridgeFraming.h"

// Feeds the input to the seat bridge's frame reader in pieces, as a socket
// would, and re-encodes every envelope it reads. The first byte chooses the
// limit (bit 7: the 64 MiB of an authenticated peer, else the 16384 before
// authentication) and the size of the pieces (low 7 bits + 1).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint64_t limit = (data[0] & 0x80) != 0 ? orvane::SeatBridgeFraming::authenticatedLimit
                                                 : orvane::SeatBridgeFraming::unauthenticatedLimit;
    const size_t piece = (data[0] & 0x7F) + 1;
    orvane::ByteView rest(data + 1, size - 1);
    orvane::SeatBridgeFrameBuffer buffer;
    while (!rest.empty()) {
        const size_t take = std::min(piece, rest.size());
        buffer.append(rest.first(take));
        rest = rest.subspan(take);
        while (true) {
            const size_t before = buffer.size();
            auto next = buffer.next(limit);
            if (!next) {
                // A size error consumes nothing; a decoding error the frame.
                const bool sizeError = next.error().kind == orvane::SeatBridgeFrameError::Kind::frameSize;
                if (sizeError && buffer.size() != before) __builtin_trap();
                if (!sizeError && buffer.size() >= before) __builtin_trap();
                return 0;  // both ends close the connection
            }
            if (!*next) {
                if (buffer.size() != before) __builtin_trap();
                break;
            }
            if (buffer.size() >= before) __builtin_trap();
            (void)orvane::encodeSeatBridgeFrame(**next);
        }
    }
    return 0;
}
