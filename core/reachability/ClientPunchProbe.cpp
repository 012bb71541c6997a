#include "core/reachability/ClientPunchProbe.h"

#include <algorithm>

#include "core/reachability/PunchPacketWire.h"

namespace orvane {

std::optional<Bytes> ClientPunchProbe::build(PacketChannel channel, std::string_view secretKeyBase64, ByteView nonce,
                                             uint64_t timestampUs) {
    const auto packet = PunchPacketWire::build(secretKeyBase64, nonce, PunchPacketWire::clientRole, 0, timestampUs);
    if (!packet) return std::nullopt;
    Bytes datagram = PacketHeader::make(channel, {}, 0, static_cast<uint16_t>(packet->size()), 0, 0).serialize();
    datagram.insert(datagram.end(), packet->begin(), packet->end());
    return datagram;
}

bool ClientPunchProbe::isHostAnswer(ByteView datagram, std::string_view secretKeyBase64, ByteView nonce,
                                    const Clock& clock) {
    const auto payload = PunchPacketWire::probePayload(datagram);
    if (!payload || payload->size() < PunchPacketWire::byteSize) return false;
    const auto fields = PunchPacketWire::verify(*payload, secretKeyBase64, PunchPacketWire::defaultMaxAge, clock);
    return fields && fields->role == PunchPacketWire::hostRole &&
           std::equal(fields->sessionNonce.begin(), fields->sessionNonce.end(), nonce.begin(), nonce.end());
}

}  // namespace orvane
