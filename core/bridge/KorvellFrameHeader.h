#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellWireError.h"
#include "core/common/Bytes.h"

namespace orvane {

// The clear header of a realtime frame, one frame per UDP datagram:
//
//   offset  0  'Q' 'X'
//           2  version (2)
//           3  device-ID hash, u64 big-endian (names the paired device)
//          11  sequence number, u64 big-endian (the sender's frame counter)
//          19  ciphertext of the payload (n bytes)
//      19 + n  Poly1305 tag (16 bytes)
//
// There is no length field: n is the datagram length minus 35. The 19 header
// bytes, exactly as sent, are the associated data of the sealing, so a changed
// header byte makes the frame fail to open (see KorvellBridgeCrypto).
struct KorvellFrameHeader {
    static constexpr size_t size = KorvellBridgeConstants::frameHeaderBytes;
    using Encoded = std::array<uint8_t, size>;

    uint8_t version = KorvellBridgeConstants::wireVersion;
    uint64_t deviceIDHash = 0;
    uint64_t seq = 0;

    // Writes the stored version as it is, whatever it is.
    Encoded encode() const;
    void encodeInto(std::span<uint8_t, size> out) const;

    // The header of a whole datagram. Tests in this order: under 35 bytes
    // frameTooShort, no "QX" invalidMagic, version not 2 unsupportedVersion
    // (with the byte). Nothing after byte 18 is looked at.
    static std::expected<KorvellFrameHeader, KorvellWireError> parse(ByteView datagram);

    friend bool operator==(const KorvellFrameHeader&, const KorvellFrameHeader&) = default;
};

}  // namespace orvane
