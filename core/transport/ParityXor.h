#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane {

// dst[i] ^= src[i] for i < count. Parity is the hot loop of both fragmenting
// and recovery, so it runs a machine word (8 bytes) at a time with a bytewise
// tail; memcpy keeps the word loads free of alignment and aliasing problems
// and compiles to plain (vectorisable) loads. The ranges must not overlap.
inline void xorInto(uint8_t* dst, const uint8_t* src, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, dst + i, 8);
        std::memcpy(&b, src + i, 8);
        a ^= b;
        std::memcpy(dst + i, &a, 8);
    }
    for (; i < count; ++i) dst[i] ^= src[i];
}

}  // namespace orvane
