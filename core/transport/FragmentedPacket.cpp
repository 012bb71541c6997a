#include "core/transport/FragmentedPacket.h"

#include "core/common/Check.h"

namespace orvane {

namespace {

// Seals the payload behind the header in `datagram`, whose last 16 bytes are
// the room for the tag. The tag goes into the header's length before the seal
// so that the bytes in front of the ciphertext are final; the header is not
// part of the associated data, only channel, epoch and sequence are.
std::expected<void, PairingCryptoError> sealBehindHeader(PacketHeader& header, std::span<uint8_t> datagram,
                                                         const PairingCrypto& crypto, bool isHostToClient) {
    header.flags.insert(PacketFlags::encrypted);
    header.payloadLength = static_cast<uint16_t>(header.payloadLength + PairingCrypto::tagSize);
    header.store(datagram.data());
    const std::span<uint8_t> sealed = datagram.subspan(PacketHeader::byteSize);
    return crypto.sealInto(sealed.first(sealed.size() - PairingCrypto::tagSize), sealed, header.channel,
                           header.sequence, header.epoch, isHostToClient);
}

}  // namespace

std::expected<ByteView, PairingCryptoError> sealFramePacket(FragmentedFrame& frame, size_t k,
                                                            const PairingCrypto& crypto, bool isHostToClient) {
    FragmentedFrame::Packet& packet = frame.packets[k];
    ORVANE_CHECK(!packet.header.flags.contains(PacketFlags::encrypted)) << "packet " << k << " is sealed already";
    const auto datagram = std::span(frame.buffer).subspan(packet.offset, packet.size + PairingCrypto::tagSize);
    auto sealed = sealBehindHeader(packet.header, datagram, crypto, isHostToClient);
    if (!sealed) return std::unexpected(sealed.error());
    return datagram;
}

std::expected<Bytes, PairingCryptoError> sealDatagram(FragmentedPacket&& packet, const PairingCrypto& crypto,
                                                      bool isHostToClient) {
    Bytes& datagram = packet.datagram;
    datagram.resize(datagram.size() + PairingCrypto::tagSize);
    auto sealed = sealBehindHeader(packet.header, datagram, crypto, isHostToClient);
    if (!sealed) return std::unexpected(sealed.error());
    return std::move(datagram);
}

}  // namespace orvane
