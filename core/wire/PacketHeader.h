#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/wire/OrvaneWire.h"

namespace orvane {

// What a media datagram carries. On the wire a channel is its case index + 1.
enum class PacketChannel : uint8_t {
    video,
    audio,
    input,
    cursor,
    control,
    ping,
    pong,
    nack,
    fec,
    probe,
    probeAck,
};

inline constexpr uint8_t rawValue(PacketChannel channel) { return static_cast<uint8_t>(channel) + 1; }
std::optional<PacketChannel> packetChannelFromRaw(uint8_t raw);
std::string_view toString(PacketChannel channel);

// Option set over one byte. Unnamed bits 0x40 and 0x80 are carried unchanged.
struct PacketFlags {
    uint8_t rawValue = 0;

    static constexpr uint8_t keyframe = 0x01;
    static constexpr uint8_t encrypted = 0x02;
    static constexpr uint8_t endOfFrame = 0x04;
    static constexpr uint8_t fecParity = 0x08;
    static constexpr uint8_t reliable = 0x10;
    static constexpr uint8_t parameterSet = 0x20;

    constexpr bool contains(uint8_t bits) const { return (rawValue & bits) == bits; }
    constexpr void insert(uint8_t bits) { rawValue |= bits; }
    constexpr void remove(uint8_t bits) { rawValue &= static_cast<uint8_t>(~bits); }
    friend constexpr bool operator==(PacketFlags, PacketFlags) = default;
};

// The 16-byte header at the front of every media datagram:
//   0 magic(2) 2 version(1) 3 channel(1) 4 flags(1) 5 epoch(1)
//   6 payloadLength(2) 8 sequence(4) 12 timestampUs(4), all big-endian.
// The parser does not check the datagram's length against payloadLength;
// receivers drop a datagram whose length differs before looking further.
struct PacketHeader {
    static constexpr size_t byteSize = 16;

    uint16_t magic = OrvaneWire::magic;
    uint8_t version = OrvaneWire::protocolVersion;
    PacketChannel channel = PacketChannel::video;
    PacketFlags flags{};
    uint8_t epoch = 0;
    uint16_t payloadLength = 0;
    uint32_t sequence = 0;
    uint32_t timestampUs = 0;

    static PacketHeader make(PacketChannel channel, PacketFlags flags, uint8_t epoch, uint16_t payloadLength,
                             uint32_t sequence, uint32_t timestampUs);

    Bytes serialize() const;
    // Appends the 16 bytes to an existing buffer.
    void write(Bytes& into) const;
    // Writes the 16 bytes into storage of at least byteSize bytes.
    void store(uint8_t* out) const;
    static std::optional<PacketHeader> deserialize(ByteView bytes);

    friend bool operator==(const PacketHeader&, const PacketHeader&) = default;
};

// The 12-byte header that follows the packet header on video and parity datagrams.
struct VideoFragmentHeader {
    static constexpr size_t byteSize = 12;
    static constexpr uint8_t keyframeFlag = 0x01;
    static constexpr uint8_t parameterSetFlag = 0x02;

    uint32_t frameID = 0;
    uint16_t fragIndex = 0;
    uint16_t dataFragCount = 0;
    uint8_t fecFragCount = 0;
    uint8_t codecRaw = 0;
    uint8_t frameFlags = 0;
    uint8_t colorSpace = 0;

    void write(Bytes& into) const;
    void store(uint8_t* out) const;
    Bytes serialize() const;
    static std::optional<VideoFragmentHeader> deserialize(ByteView bytes);

    friend bool operator==(const VideoFragmentHeader&, const VideoFragmentHeader&) = default;
};

// The 8-byte header in front of an audio frame.
struct AudioPacketHeader {
    static constexpr size_t byteSize = 8;

    uint32_t frameSeq = 0;
    uint8_t codecRaw = 0;
    uint8_t channels = 0;         // 1 to 8
    uint8_t sampleRateKhz = 0;    // non-zero
    uint8_t frameDurationMs = 0;  // non-zero

    void write(Bytes& into) const;
    void store(uint8_t* out) const;
    Bytes serialize() const;
    static std::optional<AudioPacketHeader> deserialize(ByteView bytes);

    friend bool operator==(const AudioPacketHeader&, const AudioPacketHeader&) = default;
};

}  // namespace orvane
