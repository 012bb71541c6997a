#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/common/Bytes.h"

namespace orvane {

// The two payload kinds of the reliable-message layer, all big-endian:
//
//   data chunk      0 subType 0x01 | 1 message ID (4) | 5 chunk index (2)
//                   7 chunk count (2) | 9 reserved 0x00 | 10 chunk bytes (0…1060)
//   acknowledgement 0 subType 0x02 | 1 message ID (4)
//                   5 chunk index just received, 0xFFFF = whole message held (2)
//                   7 mask (4): bit i set = chunk index + 1 + i is held too
//
// Parsers take outside bytes: they return nothing for anything malformed and
// never read past the view.
struct RUDPFramer {
    static constexpr uint8_t subTypeData = 0x01;
    static constexpr uint8_t subTypeAck = 0x02;
    static constexpr size_t dataHeaderSize = 10;
    static constexpr size_t ackSize = 11;
    static constexpr size_t maxChunkBytes = 1060;
    // Most chunks one message may have: 8192 × 1060 = 8,683,520 bytes.
    static constexpr size_t maxChunksPerMessage = 8192;
    // Acknowledgement index meaning "the whole message is held".
    static constexpr uint16_t wholeMessageIndex = 0xFFFF;

    struct DataChunk {
        uint32_t msgID = 0;
        uint16_t chunkIdx = 0;
        uint16_t chunkCount = 0;
        ByteView chunk;  // borrowed from the parsed payload
    };

    struct Ack {
        uint32_t msgID = 0;
        uint16_t chunkIdx = 0;
        uint32_t ackMask = 0;
        friend bool operator==(const Ack&, const Ack&) = default;
    };

    [[nodiscard]] static Bytes buildDataChunk(uint32_t msgID, uint16_t chunkIdx, uint16_t chunkCount, ByteView chunk);
    [[nodiscard]] static Bytes buildAck(uint32_t msgID, uint16_t chunkIdx, uint32_t ackMask);
    // The same acknowledgement in a fixed array, for a sender that answers
    // every chunk and would otherwise allocate each answer.
    using AckBytes = std::array<uint8_t, ackSize>;
    [[nodiscard]] static AckBytes ackBytes(uint32_t msgID, uint16_t chunkIdx, uint32_t ackMask);

    // A data chunk with subtype 0x01, 10 to 1070 bytes, chunk index below a
    // chunk count of at most 8192; otherwise nothing.
    [[nodiscard]] static std::optional<DataChunk> parseDataChunk(ByteView payload);

    // An acknowledgement with subtype 0x02 and at least 11 bytes (bytes after
    // the 11th are ignored); otherwise nothing.
    [[nodiscard]] static std::optional<Ack> parseAck(ByteView payload);
};

}  // namespace orvane
