#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/security/PairingCrypto.h"
#include "core/transport/FragmentedPacket.h"
#include "core/wire/PacketHeader.h"

namespace orvane {

// Why a received media datagram was not opened. Every case means "drop it".
enum class DatagramOpenError {
    malformedHeader,        // under 16 bytes, or a header that does not parse
    lengthMismatch,         // 16 + payloadLength differs from the datagram's length
    notSealed,              // the `encrypted` flag is clear
    tooShortForTag,         // a payload of fewer than the tag's 16 bytes
    bufferTooSmall,         // openInto: the plaintext does not fit the caller's storage
    authenticationFailure,  // wrong key or direction, or altered bytes, channel, epoch or sequence
    cipherFailure,          // the cipher library failed
};

std::string_view message(DatagramOpenError error);

// A datagram that opened: its header as received (flagged `encrypted`, with
// the sealed payload length) and its plaintext payload.
struct OpenedDatagram {
    PacketHeader header;
    Bytes payload;
    friend bool operator==(const OpenedDatagram&, const OpenedDatagram&) = default;
};

// The same with the payload in the caller's storage.
struct OpenedDatagramView {
    PacketHeader header;
    ByteView payload;
};

// Seals the media datagrams one end of a session sends and opens those it
// receives, on any channel:
//
//   header (16, flags | encrypted, payloadLength = n + 16) | ciphertext (n) | tag (16)
//
// The payload is PairingCrypto's seal under the header's channel, epoch and
// sequence and the sender's direction; those three are the associated data,
// so a datagram whose header names another channel, epoch or sequence does
// not open. The other header fields (flags, timestamp) travel unauthenticated,
// as the wire defines them. Opening checks, in order, that the header parses,
// that the datagram is exactly 16 + payloadLength bytes, that it is flagged
// `encrypted`, and that the seal opens; replay windows are the caller's.
//
// A host's codec seals host to client and opens client to host; a client's
// the other way round. Immutable: one codec may serve any thread.
class DatagramCodec {
  public:
    enum class Side { host, client };

    DatagramCodec(const PairingCrypto& crypto, Side side);

    // The fragmenter's packet, sealed in its own buffer (see sealDatagram).
    std::expected<Bytes, PairingCryptoError> seal(FragmentedPacket&& packet) const;
    // A new datagram: `header` flagged `encrypted` with the sealed payload
    // length, then `plaintext` sealed. A plaintext of more than 65519 bytes
    // cannot be described by the header (a programming error).
    std::expected<Bytes, PairingCryptoError> seal(PacketHeader header, ByteView plaintext) const;

    std::expected<OpenedDatagram, DatagramOpenError> open(ByteView datagram) const;
    // Opens into `out` (which must not overlap `datagram`) without allocating;
    // bufferTooSmall when the plaintext does not fit.
    std::expected<OpenedDatagramView, DatagramOpenError> openInto(ByteView datagram, std::span<uint8_t> out) const;

  private:
    // The header of a datagram that may be opened, and its sealed bytes.
    std::expected<PacketHeader, DatagramOpenError> checkedHeader(ByteView datagram) const;
    std::expected<size_t, DatagramOpenError> openPayload(const PacketHeader& header, ByteView datagram,
                                                         std::span<uint8_t> out) const;

    PairingCrypto crypto_;
    bool sealsHostToClient_;
};

}  // namespace orvane
