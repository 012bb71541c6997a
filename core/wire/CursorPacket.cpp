#include "core/wire/CursorPacket.h"

#include <cmath>

#include "core/common/ByteOrder.h"

namespace orvane {

Bytes CursorPacket::serialize() const {
    Bytes out;
    out.reserve(pngData ? imageHeaderSize + pngData->size() : positionOnlySize);
    appendBigEndianFloat(out, x);
    appendBigEndianFloat(out, y);
    uint8_t flags = visible ? visibleFlag : 0;
    if (pngData) flags |= imageFlag;
    out.push_back(flags);
    appendBigEndian(out, shapeHash);
    appendBigEndianFloat(out, hotSpotX);
    appendBigEndianFloat(out, hotSpotY);
    appendBigEndian(out, width);
    appendBigEndian(out, height);
    if (pngData) {
        appendBigEndian(out, static_cast<uint32_t>(pngData->size()));
        out.insert(out.end(), pngData->begin(), pngData->end());
    }
    return out;
}

std::optional<CursorPacket> CursorPacket::deserialize(ByteView bytes) {
    if (bytes.size() < positionOnlySize) return std::nullopt;
    const uint8_t* p = bytes.data();
    CursorPacket packet{.x = std::bit_cast<float>(loadBigEndianUInt32(p)),
                        .y = std::bit_cast<float>(loadBigEndianUInt32(p + 4)),
                        .visible = (p[8] & visibleFlag) != 0,
                        .shapeHash = loadBigEndianUInt64(p + 9),
                        .hotSpotX = std::bit_cast<float>(loadBigEndianUInt32(p + 17)),
                        .hotSpotY = std::bit_cast<float>(loadBigEndianUInt32(p + 21)),
                        .width = loadBigEndianUInt16(p + 25),
                        .height = loadBigEndianUInt16(p + 27),
                        .pngData = std::nullopt};
    if (!std::isfinite(packet.x) || !std::isfinite(packet.y) || !std::isfinite(packet.hotSpotX) ||
        !std::isfinite(packet.hotSpotY)) {
        return std::nullopt;
    }
    if ((p[8] & imageFlag) == 0) return packet;

    auto length = readBigEndianUInt32(bytes, positionOnlySize);
    if (!length || *length > maxImageBytes) return std::nullopt;
    if (bytes.size() - imageHeaderSize < *length) return std::nullopt;
    auto image = bytes.subspan(imageHeaderSize, *length);
    packet.pngData = Bytes(image.begin(), image.end());
    return packet;
}

}  // namespace orvane
