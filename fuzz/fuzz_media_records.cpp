#include <cstddef>
#include <cstdint>

#include "core/wire/AudioFramePacket.h"
#include "core/wire/CursorPacket.h"

// Cursor and audio payloads: any bytes either fail to parse or give a packet
// that survives serialising and parsing again unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const orvane::ByteView bytes(data, size);
    if (auto cursor = orvane::CursorPacket::deserialize(bytes)) {
        auto again = orvane::CursorPacket::deserialize(cursor->serialize());
        if (!again || !(*again == *cursor)) __builtin_trap();
    }
    if (auto audio = orvane::AudioFramePacket::deserialize(bytes)) {
        const orvane::Bytes wire = audio->serialize();
        if (wire.size() != size) __builtin_trap();
        auto again = orvane::AudioFramePacket::deserialize(wire);
        if (!again || !(*again == *audio)) __builtin_trap();
    }
    return 0;
}
