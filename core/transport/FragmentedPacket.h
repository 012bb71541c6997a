#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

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

// One frame's packets laid out in a single buffer, so that fragmenting,
// sealing and keeping a frame cost one allocation rather than one per
// datagram. Packet k (data fragments in index order, then parity in stripe
// order, so k is also the fragment index) occupies the slot
// [k * slotBytes, (k + 1) * slotBytes): its plaintext datagram (packet header,
// then payload) followed by room for the seal tag.
struct FragmentedFrame {
    struct Packet {
        PacketHeader header;
        size_t offset = 0;  // of the packet's first byte in `buffer`
        size_t size = 0;    // plaintext datagram bytes: packet header + payload
    };

    Bytes buffer;
    std::vector<Packet> packets;

    // Packet k's plaintext datagram.
    std::span<uint8_t> datagram(size_t k) { return std::span(buffer).subspan(packets[k].offset, packets[k].size); }
    ByteView datagram(size_t k) const { return ByteView(buffer).subspan(packets[k].offset, packets[k].size); }
};

// Seals packet k of the frame where it lies, as sealDatagram does a single
// packet, and hands back the finished datagram: a view into the frame's
// buffer, 16 bytes longer than the plaintext. Sealing a packet twice is a
// programming error.
std::expected<ByteView, PairingCryptoError> sealFramePacket(FragmentedFrame& frame, size_t k,
                                                            const PairingCrypto& crypto, bool isHostToClient);

// Seals the packet's payload in place with the session key under the header's
// channel, sequence and epoch, marks the header `encrypted` with the sealed
// payload length, and hands back the finished datagram (header + ciphertext +
// tag): 16 bytes longer than the plaintext datagram. This is what the host
// sends and keeps for resends. On failure the error is returned and nothing is
// sent.
std::expected<Bytes, PairingCryptoError> sealDatagram(FragmentedPacket&& packet, const PairingCrypto& crypto,
                                                      bool isHostToClient);

}  // namespace orvane
