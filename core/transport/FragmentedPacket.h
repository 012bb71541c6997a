#pragma once

#include <expected>

#include "core/common/Bytes.h"
#include "core/security/PairingCrypto.h"
#include "core/wire/PacketHeader.h"

namespace orvane {

// One datagram of a fragmented video frame, still in plaintext.
//
// `datagram` is laid out as it will go on the wire: the 16-byte packet header
// (already written from `header`) followed by the payload, which begins with
// the 12-byte fragment header. Its capacity leaves room for the 16-byte tag, so
// sealing turns this very buffer into the sent datagram without another
// allocation.
struct FragmentedPacket {
    PacketHeader header;
    Bytes datagram;
    // The fragment header's fragIndex, as the fragmenter wrote it, so that a
    // sender filing the sealed datagram for resends need not read it back.
    uint16_t fragIndex = 0;

    // The plaintext payload: everything after the packet header.
    ByteView payload() const { return ByteView(datagram).subspan(PacketHeader::byteSize); }

    friend bool operator==(const FragmentedPacket&, const FragmentedPacket&) = default;
};

// Seals the packet's payload in place with the session key under the header's
// channel, sequence and epoch, marks the header `encrypted` with the sealed
// payload length, and hands back the finished datagram (header + ciphertext +
// tag): 16 bytes longer than the plaintext datagram. This is what the host
// sends and keeps for resends. On failure the error is returned and nothing is
// sent.
std::expected<Bytes, PairingCryptoError> sealDatagram(FragmentedPacket&& packet, const PairingCrypto& crypto,
                                                      bool isHostToClient);

}  // namespace orvane
