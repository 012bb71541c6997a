#include "core/bridge/KorvellFrameHeader.h"

#include "core/common/ByteOrder.h"

namespace orvane {

namespace k = KorvellBridgeConstants;

void KorvellFrameHeader::encodeInto(std::span<uint8_t, size> out) const {
    out[0] = k::wireMagic0;
    out[1] = k::wireMagic1;
    out[2] = version;
    storeBigEndian(out.data() + 3, deviceIDHash);
    storeBigEndian(out.data() + 11, seq);
}

KorvellFrameHeader::Encoded KorvellFrameHeader::encode() const {
    Encoded out{};
    encodeInto(out);
    return out;
}

std::expected<KorvellFrameHeader, KorvellWireError> KorvellFrameHeader::parse(ByteView datagram) {
    if (datagram.size() < static_cast<size_t>(k::minimumFrameBytes)) {
        return std::unexpected(KorvellWireError::frameTooShort());
    }
    if (datagram[0] != k::wireMagic0 || datagram[1] != k::wireMagic1) {
        return std::unexpected(KorvellWireError::invalidMagic());
    }
    if (datagram[2] != k::wireVersion) return std::unexpected(KorvellWireError::unsupportedVersion(datagram[2]));
    const auto deviceIDHash = readBigEndianUInt64(datagram, 3);
    const auto seq = readBigEndianUInt64(datagram, 11);
    if (!deviceIDHash || !seq) return std::unexpected(KorvellWireError::truncatedPayload());
    return KorvellFrameHeader{.version = k::wireVersion, .deviceIDHash = *deviceIDHash, .seq = *seq};
}

}  // namespace orvane
