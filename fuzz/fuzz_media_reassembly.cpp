#include <cstddef>
#include <cstdint>

#include "core/transport/MediaReassembler.h"
#include "core/transport/NACKRequest.h"
#include "core/wire/PacketHeader.h"
#include "platform/runtime/VirtualClock.h"

// Feeds a stream of hostile datagrams to the client's receive path: each record is
// a one-byte length, a one-byte clock step and that many datagram bytes. The
// reassembler must keep its tables bounded and never read outside a datagram;
// loss-request parsing must round-trip whatever it accepts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvane::ByteView input(data, size);
    if (auto request = orvane::NACKRequest::deserialize(input)) {
        auto again = orvane::NACKRequest::deserialize(request->serialize());
        if (!again || !(*again == *request)) __builtin_trap();
    }

    orvane::VirtualClock clock;
    orvane::MediaReassembler reassembler(clock, 16);
    reassembler.setWANMode(size % 2 == 1);
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = data[at];
        clock.advance(std::chrono::milliseconds(data[at + 1]));
        at += 2;
        if (length > size - at) break;
        auto datagram = input.subspan(at, length);
        at += length;
        auto header = orvane::PacketHeader::deserialize(datagram);
        if (!header) continue;
        (void)reassembler.ingestBatch(*header, datagram.subspan(orvane::PacketHeader::byteSize));
        (void)reassembler.pendingNACKs(static_cast<uint32_t>(clock.monotonicNs() / 1000), 20.0, at % 3 == 0);
        (void)reassembler.flushAgedHeldFrames();
    }
    if (reassembler.debugState().frameIDs.size() > 16) __builtin_trap();
    (void)reassembler.drainWindowStats();
    return 0;
}
