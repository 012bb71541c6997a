#include <cstddef>
#include <cstdint>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellFrameHeader.h"
#include "core/bridge/KorvellRealtimePacket.h"

// A companion's datagram takes the bridge's receive path: the header is
// parsed, the frame opened under a fixed key (the seeds are sealed under it)
// and the payload decoded. The same bytes, read as a payload alone, must
// decode to a packet whose encoding is no longer than they are and decodes to
// the same packet. Every failure is the wire error its step may give.

namespace {

using namespace orvane;

const KorvellRealtimeKey& fuzzKey() {
    static const KorvellRealtimeKey key =
        *KorvellBridgeCrypto::deriveUDPSessionKey("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    return key;
}

bool isDecodeError(const KorvellWireError& error) {
    return error.value == 0 &&
           (error.kind == KorvellWireErrorKind::truncatedPayload ||
            error.kind == KorvellWireErrorKind::nonFiniteFloat || error.kind == KorvellWireErrorKind::invalidUTF8);
}

bool isHeaderError(const KorvellWireError& error) {
    return error == KorvellWireError::frameTooShort() || error == KorvellWireError::invalidMagic() ||
           error.kind == KorvellWireErrorKind::unsupportedVersion;
}

void checkPayload(ByteView payload) {
    const auto packet = KorvellRealtimePacket::decodePayload(payload);
    if (!packet) {
        if (!isDecodeError(packet.error())) __builtin_trap();
        return;
    }
    const auto wire = packet->encodePayload();
    if (!wire || wire->size() > payload.size()) __builtin_trap();
    const auto again = KorvellRealtimePacket::decodePayload(*wire);
    if (!again || !(*again == *packet)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView datagram(data, size);
    const auto header = KorvellFrameHeader::parse(datagram);
    if (header) {
        const auto payload = KorvellBridgeCrypto::openUDP(datagram.subspan(KorvellFrameHeader::size), fuzzKey(),
                                                          {KorvellBridgeConstants::clientToServerSalt, header->seq},
                                                          datagram.first(KorvellFrameHeader::size));
        if (payload) {
            if (payload->size() != size - KorvellBridgeConstants::minimumFrameBytes) __builtin_trap();
            checkPayload(*payload);
        } else if (payload.error() != KorvellWireError::authenticationFailed()) {
            __builtin_trap();
        }
    } else if (!isHeaderError(header.error())) {
        __builtin_trap();
    }
    checkPayload(datagram);
    return 0;
}
