#include "core/wire/AudioFramePacket.h"

namespace orvane {

Bytes AudioFramePacket::serialize() const {
    Bytes out;
    out.reserve(AudioPacketHeader::byteSize + data.size());
    header.write(out);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<AudioFramePacket> AudioFramePacket::deserialize(ByteView bytes) {
    auto header = AudioPacketHeader::deserialize(bytes);
    if (!header) return std::nullopt;
    auto frame = bytes.subspan(AudioPacketHeader::byteSize);
    return AudioFramePacket{.header = *header, .data = Bytes(frame.begin(), frame.end())};
}

}  // namespace orvane
