#include "core/transport/FragmentedPacket.h"

namespace orvane {

std::expected<Bytes, PairingCryptoError> sealDatagram(FragmentedPacket&& packet, const PairingCrypto& crypto,
                                                      bool isHostToClient) {
    PacketHeader& header = packet.header;
    // The tag goes into the header's length before the seal so that the bytes
    // in front of the ciphertext are final; the header is not part of the
    // associated data, only channel, epoch and sequence are.
    header.flags.insert(PacketFlags::encrypted);
    header.payloadLength = static_cast<uint16_t>(header.payloadLength + PairingCrypto::tagSize);
    header.store(packet.datagram.data());
    auto sealed = crypto.sealInPlace(packet.datagram, PacketHeader::byteSize, header.channel, header.sequence,
                                     header.epoch, isHostToClient);
    if (!sealed) return std::unexpected(sealed.error());
    return std::move(packet.datagram);
}

}  // namespace orvane
