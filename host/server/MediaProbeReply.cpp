#include "host/server/MediaProbeReply.h"

#include <algorithm>

#include "core/wire/PacketHeader.h"

namespace orvane {

std::optional<Bytes> MediaProbeReply::probeAck(ByteView datagram) {
    if (datagram.size() < PacketHeader::byteSize) return std::nullopt;
    const auto probe = PacketHeader::deserialize(datagram);
    if (!probe || probe->channel != PacketChannel::probe) return std::nullopt;
    const ByteView present = datagram.subspan(PacketHeader::byteSize);
    const ByteView echoed = present.first(std::min<size_t>(probe->payloadLength, present.size()));
    Bytes reply;
    reply.reserve(PacketHeader::byteSize + echoed.size());
    PacketHeader::make(PacketChannel::probeAck, PacketFlags{}, probe->epoch, static_cast<uint16_t>(echoed.size()),
                       probe->sequence, probe->timestampUs)
        .write(reply);
    reply.insert(reply.end(), echoed.begin(), echoed.end());
    return reply;
}

}  // namespace orvane
