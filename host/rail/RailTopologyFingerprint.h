#pragma once

#include <cstdint>
#include <span>

namespace orvane {

// The rail's topology fingerprint: 64-bit FNV-1a taken over whole 64-bit
// words instead of bytes. Mixing v is h = (h XOR v) × prime modulo 2^64, from
// the FNV-1a offset basis. With no word mixed but the four zeros of an idle,
// empty desktop the value is 0x4d25767f9dce13f5.
struct RailTopologyFingerprint {
    static constexpr uint64_t offsetBasis = 0xcbf29ce484222325ULL;
    static constexpr uint64_t prime = 0x100000001b3ULL;

    static constexpr uint64_t mix(uint64_t hash, uint64_t word) { return (hash ^ word) * prime; }
    // A signed value mixes as its two's-complement word (sign-extended).
    static constexpr uint64_t mixSigned(uint64_t hash, int64_t value) {
        return mix(hash, static_cast<uint64_t>(value));
    }
    static constexpr uint64_t of(std::span<const uint64_t> words) {
        uint64_t hash = offsetBasis;
        for (uint64_t word : words) hash = mix(hash, word);
        return hash;
    }
};

}  // namespace orvane
