#include "core/transport/DatagramCodec.h"

#include <limits>

#include "core/common/Check.h"

namespace orvane {

namespace {

DatagramOpenError openError(PairingCryptoError error) {
    switch (error) {
        case PairingCryptoError::authenticationFailure: return DatagramOpenError::authenticationFailure;
        case PairingCryptoError::invalidCiphertext: return DatagramOpenError::tooShortForTag;
        default: return DatagramOpenError::cipherFailure;
    }
}

}  // namespace

std::string_view message(DatagramOpenError error) {
    switch (error) {
        case DatagramOpenError::malformedHeader: return "The datagram has no valid packet header.";
        case DatagramOpenError::lengthMismatch: return "The datagram's length differs from its header's.";
        case DatagramOpenError::notSealed: return "The datagram is not sealed.";
        case DatagramOpenError::tooShortForTag: return "The datagram's payload is shorter than a tag.";
        case DatagramOpenError::bufferTooSmall: return "The datagram's payload does not fit the buffer.";
        case DatagramOpenError::authenticationFailure: return "The datagram did not authenticate.";
        case DatagramOpenError::cipherFailure: return "The cipher failed.";
    }
    return "Unknown datagram error.";
}

DatagramCodec::DatagramCodec(const PairingCrypto& crypto, Side side)
    : crypto_(crypto), sealsHostToClient_(side == Side::host) {}

std::expected<Bytes, PairingCryptoError> DatagramCodec::seal(FragmentedPacket&& packet) const {
    return sealDatagram(std::move(packet), crypto_, sealsHostToClient_);
}

std::expected<Bytes, PairingCryptoError> DatagramCodec::seal(PacketHeader header, ByteView plaintext) const {
    constexpr size_t maxPlaintext = std::numeric_limits<uint16_t>::max() - PairingCrypto::tagSize;
    ORVANE_CHECK(plaintext.size() <= maxPlaintext) << "a datagram payload of " << plaintext.size() << " bytes";
    header.flags.insert(PacketFlags::encrypted);
    header.payloadLength = static_cast<uint16_t>(plaintext.size() + PairingCrypto::tagSize);
    Bytes datagram;
    datagram.reserve(PacketHeader::byteSize + header.payloadLength);
    header.write(datagram);
    auto sealed =
        crypto_.sealAppending(plaintext, header.channel, header.sequence, header.epoch, sealsHostToClient_, datagram);
    if (!sealed) return std::unexpected(sealed.error());
    return datagram;
}

std::expected<PacketHeader, DatagramOpenError> DatagramCodec::checkedHeader(ByteView datagram) const {
    const auto header = PacketHeader::deserialize(datagram);
    if (!header) return std::unexpected(DatagramOpenError::malformedHeader);
    if (PacketHeader::byteSize + header->payloadLength != datagram.size()) {
        return std::unexpected(DatagramOpenError::lengthMismatch);
    }
    if (!header->flags.contains(PacketFlags::encrypted)) return std::unexpected(DatagramOpenError::notSealed);
    if (header->payloadLength < PairingCrypto::tagSize) return std::unexpected(DatagramOpenError::tooShortForTag);
    return *header;
}

std::expected<size_t, DatagramOpenError> DatagramCodec::openPayload(const PacketHeader& header, ByteView datagram,
                                                                    std::span<uint8_t> out) const {
    const ByteView sealed = datagram.subspan(PacketHeader::byteSize);
    if (out.size() < sealed.size() - PairingCrypto::tagSize) return std::unexpected(DatagramOpenError::bufferTooSmall);
    auto opened = crypto_.openInto(sealed, out, header.channel, header.sequence, header.epoch, !sealsHostToClient_);
    if (!opened) return std::unexpected(openError(opened.error()));
    return *opened;
}

std::expected<OpenedDatagram, DatagramOpenError> DatagramCodec::open(ByteView datagram) const {
    auto header = checkedHeader(datagram);
    if (!header) return std::unexpected(header.error());
    Bytes payload(header->payloadLength - PairingCrypto::tagSize);
    auto opened = openPayload(*header, datagram, payload);
    if (!opened) return std::unexpected(opened.error());
    return OpenedDatagram{.header = *header, .payload = std::move(payload)};
}

std::expected<OpenedDatagramView, DatagramOpenError> DatagramCodec::openInto(ByteView datagram,
                                                                             std::span<uint8_t> out) const {
    auto header = checkedHeader(datagram);
    if (!header) return std::unexpected(header.error());
    auto opened = openPayload(*header, datagram, out);
    if (!opened) return std::unexpected(opened.error());
    return OpenedDatagramView{.header = *header, .payload = ByteView(out.data(), *opened)};
}

}  // namespace orvane
