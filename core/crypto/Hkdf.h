#pragma once

#include <cstdint>
#include <span>

#include "core/common/Bytes.h"

namespace orvane {

// HKDF with SHA-256 (RFC 5869): extract with `salt` (empty means the RFC's
// zero salt), then expand with `info` to the requested length.
struct Hkdf {
    static constexpr size_t maxOutputSize = 255 * 32;

    // `length` above maxOutputSize is a programming error (ORVANE_CHECK).
    static Bytes sha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, size_t length);
    // Fills `out` completely; the same limit applies to out.size().
    static void sha256Into(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::span<uint8_t> out);
};

}  // namespace orvane
