#include <cstddef>
#include <cstdint>

#include "core/wire/PacketHeader.h"

// Any bytes either fail to parse or round-trip to the same 16-byte prefix.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvane::ByteView bytes(data, size);
    if (auto header = orvane::PacketHeader::deserialize(bytes)) {
        auto again = header->serialize();
        if (!std::equal(again.begin(), again.end(), data)) __builtin_trap();
    }
    if (auto fragment = orvane::VideoFragmentHeader::deserialize(bytes)) {
        (void)fragment->serialize();
    }
    if (auto audio = orvane::AudioPacketHeader::deserialize(bytes)) {
        (void)audio->serialize();
    }
    return 0;
}
