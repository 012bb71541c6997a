#pragma once

#include <optional>

#include "core/common/Bytes.h"
#include "core/wire/PacketHeader.h"

namespace orvane {

// The payload of an `audio` datagram: the 8-byte AudioPacketHeader followed by
// one encoded audio frame that runs to the end of the payload (the frame has
// no length field of its own).
struct AudioFramePacket {
    AudioPacketHeader header{};
    Bytes data;

    // A new buffer of exactly 8 + data.size() bytes, built in one allocation.
    Bytes serialize() const;
    // Nothing when the header does not parse (fewer than 8 bytes, channels
    // outside 1 to 8, a zero sample rate or duration); otherwise the header and
    // a copy of every byte after the eighth, possibly none.
    static std::optional<AudioFramePacket> deserialize(ByteView bytes);

    friend bool operator==(const AudioFramePacket&, const AudioFramePacket&) = default;
};

}  // namespace orvane
