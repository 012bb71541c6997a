#include "core/transport/RUDPFramer.h"

#include "core/common/ByteOrder.h"

namespace orvane {

Bytes RUDPFramer::buildDataChunk(uint32_t msgID, uint16_t chunkIdx, uint16_t chunkCount, ByteView chunk) {
    Bytes out;
    out.reserve(dataHeaderSize + chunk.size());
    appendBigEndian(out, subTypeData);
    appendBigEndian(out, msgID);
    appendBigEndian(out, chunkIdx);
    appendBigEndian(out, chunkCount);
    appendBigEndian(out, uint8_t{0});
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

Bytes RUDPFramer::buildAck(uint32_t msgID, uint16_t chunkIdx, uint32_t ackMask) {
    const AckBytes ack = ackBytes(msgID, chunkIdx, ackMask);
    return Bytes(ack.begin(), ack.end());
}

RUDPFramer::AckBytes RUDPFramer::ackBytes(uint32_t msgID, uint16_t chunkIdx, uint32_t ackMask) {
    AckBytes out{};
    out[0] = subTypeAck;
    storeBigEndian(out.data() + 1, msgID);
    storeBigEndian(out.data() + 5, chunkIdx);
    storeBigEndian(out.data() + 7, ackMask);
    return out;
}

std::optional<RUDPFramer::DataChunk> RUDPFramer::parseDataChunk(ByteView payload) {
    if (payload.size() < dataHeaderSize || payload.size() > dataHeaderSize + maxChunkBytes) return std::nullopt;
    if (payload[0] != subTypeData) return std::nullopt;
    DataChunk chunk{
        .msgID = loadBigEndianUInt32(payload.data() + 1),
        .chunkIdx = loadBigEndianUInt16(payload.data() + 5),
        .chunkCount = loadBigEndianUInt16(payload.data() + 7),
        .chunk = payload.subspan(dataHeaderSize),
    };
    if (chunk.chunkIdx >= chunk.chunkCount || chunk.chunkCount > maxChunksPerMessage) return std::nullopt;
    return chunk;
}

std::optional<RUDPFramer::Ack> RUDPFramer::parseAck(ByteView payload) {
    if (payload.size() < ackSize || payload[0] != subTypeAck) return std::nullopt;
    return Ack{
        .msgID = loadBigEndianUInt32(payload.data() + 1),
        .chunkIdx = loadBigEndianUInt16(payload.data() + 5),
        .ackMask = loadBigEndianUInt32(payload.data() + 7),
    };
}

}  // namespace orvane
