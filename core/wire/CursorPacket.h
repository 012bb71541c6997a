#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/common/Bytes.h"

namespace orvane {

// The payload of a `cursor` datagram: the host cursor's position, visibility
// and, when its shape changed, the image as PNG. Big-endian, floats as their
// IEEE-754 bit patterns:
//   0 x(4)  4 y(4)  8 flags(1)  9 shapeHash(8)  17 hotSpotX(4)  21 hotSpotY(4)
//   25 width(2)  27 height(2)  [29 image length N(4)  33 PNG bytes(N)]
// Flags: 0x01 visible, 0x02 an image follows; other bits are written as 0 and
// ignored when read. A position-only packet is 29 bytes, one with an image
// 33 + N bytes.
struct CursorPacket {
    static constexpr size_t positionOnlySize = 29;
    static constexpr size_t imageHeaderSize = 33;
    // Largest image a receiver accepts (256 KiB); a cursor image is far smaller.
    static constexpr uint32_t maxImageBytes = 0x40000;
    static constexpr uint8_t visibleFlag = 0x01;
    static constexpr uint8_t imageFlag = 0x02;

    float x = 0;  // normalised to the captured area; not range-checked
    float y = 0;
    bool visible = false;
    uint64_t shapeHash = 0;  // the sender's identifier of the cursor image
    float hotSpotX = 0;
    float hotSpotY = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    std::optional<Bytes> pngData;  // absent in position-only packets

    // One allocation of the exact size. An image that is present is always
    // written with its flag and length, even when empty.
    Bytes serialize() const;
    // Nothing when fewer than 29 bytes, when x, y or a hot-spot value is not
    // finite, or when the image flag is set and the length is missing, above
    // maxImageBytes or not followed by that many bytes. Bytes after the packet
    // are ignored.
    static std::optional<CursorPacket> deserialize(ByteView bytes);

    friend bool operator==(const CursorPacket&, const CursorPacket&) = default;
};

}  // namespace orvane
