#include "core/wire/PacketHeader.h"

#include <array>

#include "core/common/ByteOrder.h"

namespace orvane {

namespace {

// Every fixed-size header writes through its store(): appending is a resize
// and a store, a fresh buffer is an append to an empty one of the exact size.
template <typename Header>
void appendHeader(const Header& header, Bytes& into) {
    const size_t at = into.size();
    into.resize(at + Header::byteSize);
    header.store(into.data() + at);
}

template <typename Header>
Bytes serializedHeader(const Header& header) {
    Bytes out;
    out.reserve(Header::byteSize);
    appendHeader(header, out);
    return out;
}

}  // namespace

std::optional<PacketChannel> packetChannelFromRaw(uint8_t raw) {
    if (raw < 1 || raw > 11) return std::nullopt;
    return static_cast<PacketChannel>(raw - 1);
}

std::string_view toString(PacketChannel channel) {
    static constexpr std::array<std::string_view, 11> names = {"video", "audio", "input", "cursor", "control", "ping",
                                                               "pong",  "nack",  "fec",   "probe",  "probeAck"};
    return names[static_cast<size_t>(channel)];
}

PacketHeader PacketHeader::make(PacketChannel channel, PacketFlags flags, uint8_t epoch, uint16_t payloadLength,
                                uint32_t sequence, uint32_t timestampUs) {
    return PacketHeader{.channel = channel,
                        .flags = flags,
                        .epoch = epoch,
                        .payloadLength = payloadLength,
                        .sequence = sequence,
                        .timestampUs = timestampUs};
}

void PacketHeader::store(uint8_t* out) const {
    storeBigEndian(out, magic);
    out[2] = version;
    out[3] = rawValue(channel);
    out[4] = flags.rawValue;
    out[5] = epoch;
    storeBigEndian(out + 6, payloadLength);
    storeBigEndian(out + 8, sequence);
    storeBigEndian(out + 12, timestampUs);
}

void PacketHeader::write(Bytes& into) const { appendHeader(*this, into); }

Bytes PacketHeader::serialize() const { return serializedHeader(*this); }

std::optional<PacketHeader> PacketHeader::deserialize(ByteView bytes) {
    if (bytes.size() < byteSize) return std::nullopt;
    const uint8_t* p = bytes.data();
    if (loadBigEndianUInt16(p) != OrvaneWire::magic || p[2] != OrvaneWire::protocolVersion) return std::nullopt;
    auto channel = packetChannelFromRaw(p[3]);
    if (!channel) return std::nullopt;
    return PacketHeader{.magic = OrvaneWire::magic,
                        .version = p[2],
                        .channel = *channel,
                        .flags = PacketFlags{p[4]},
                        .epoch = p[5],
                        .payloadLength = loadBigEndianUInt16(p + 6),
                        .sequence = loadBigEndianUInt32(p + 8),
                        .timestampUs = loadBigEndianUInt32(p + 12)};
}

void VideoFragmentHeader::store(uint8_t* out) const {
    storeBigEndian(out, frameID);
    storeBigEndian(out + 4, fragIndex);
    storeBigEndian(out + 6, dataFragCount);
    out[8] = fecFragCount;
    out[9] = codecRaw;
    out[10] = frameFlags;
    out[11] = colorSpace;
}

void VideoFragmentHeader::write(Bytes& into) const { appendHeader(*this, into); }

Bytes VideoFragmentHeader::serialize() const { return serializedHeader(*this); }

std::optional<VideoFragmentHeader> VideoFragmentHeader::deserialize(ByteView bytes) {
    if (bytes.size() < byteSize) return std::nullopt;
    const uint8_t* p = bytes.data();
    return VideoFragmentHeader{.frameID = loadBigEndianUInt32(p),
                               .fragIndex = loadBigEndianUInt16(p + 4),
                               .dataFragCount = loadBigEndianUInt16(p + 6),
                               .fecFragCount = p[8],
                               .codecRaw = p[9],
                               .frameFlags = p[10],
                               .colorSpace = p[11]};
}

void AudioPacketHeader::store(uint8_t* out) const {
    storeBigEndian(out, frameSeq);
    out[4] = codecRaw;
    out[5] = channels;
    out[6] = sampleRateKhz;
    out[7] = frameDurationMs;
}

void AudioPacketHeader::write(Bytes& into) const { appendHeader(*this, into); }

Bytes AudioPacketHeader::serialize() const { return serializedHeader(*this); }

std::optional<AudioPacketHeader> AudioPacketHeader::deserialize(ByteView bytes) {
    if (bytes.size() < byteSize) return std::nullopt;
    const uint8_t* p = bytes.data();
    AudioPacketHeader header{.frameSeq = loadBigEndianUInt32(p),
                             .codecRaw = p[4],
                             .channels = p[5],
                             .sampleRateKhz = p[6],
                             .frameDurationMs = p[7]};
    if (header.channels == 0 || header.channels > 8 || header.sampleRateKhz == 0 || header.frameDurationMs == 0) {
        return std::nullopt;
    }
    return header;
}

}  // namespace orvane
