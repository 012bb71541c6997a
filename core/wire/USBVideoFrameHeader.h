#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/common/Bytes.h"

namespace orvane {

// The clear header in front of a whole sealed video frame on the USB stream.
// 16 bytes, big-endian:
//   0 frameID(4)  4 codecRaw(1)  5 frameFlags(1)  6 colorSpace(1)  7 epoch(1)
//   8 sequence(4)  12 timestampUs(4)
// frameFlags: 0x01 key frame, 0x02 the frame carries codec parameter sets.
struct USBVideoFrameHeader {
    static constexpr size_t byteSize = 16;
    static constexpr uint8_t keyframeFlag = 0x01;
    static constexpr uint8_t parameterSetFlag = 0x02;
    // A header is only worth reading when at least a tag follows it.
    static constexpr size_t minimumEnvelopeSize = byteSize + 16;

    uint32_t frameID = 0;  // the sender's video frame counter
    uint8_t codecRaw = 0;  // VideoCodecType raw value of the stream
    uint8_t frameFlags = 0;
    uint8_t colorSpace = 0;    // the same code the video fragment header carries
    uint8_t epoch = 0;         // session epoch used for sealing
    uint32_t sequence = 0;     // sequence number used for sealing
    uint32_t timestampUs = 0;  // frame timestamp, truncated to 32 bits

    static USBVideoFrameHeader make(uint32_t frameID, uint8_t codecRaw, bool isKeyframe, bool hasParameterSets,
                                    uint8_t colorSpace, uint8_t epoch, uint32_t sequence, uint32_t timestampUs);

    bool isKeyframe() const { return (frameFlags & keyframeFlag) != 0; }
    bool hasParameterSets() const { return (frameFlags & parameterSetFlag) != 0; }

    Bytes serialized() const;
    void write(Bytes& into) const;
    // Nothing unless at least 32 bytes (header plus a tag) are given; frameFlags
    // is taken whole.
    static std::optional<USBVideoFrameHeader> decode(ByteView bytes);

    friend bool operator==(const USBVideoFrameHeader&, const USBVideoFrameHeader&) = default;
};

// A whole encoded video access unit (Annex-B), sealed with the session key as
// one piece (channel `video`, the envelope's sequence and epoch, host to
// client), behind its clear header. It travels in one `videoFrame` frame.
struct USBVideoFrameEnvelope {
    static constexpr size_t headerSize = USBVideoFrameHeader::byteSize;

    uint32_t frameID = 0;
    uint8_t codecRaw = 0;
    uint8_t frameFlags = 0;
    uint8_t colorSpace = 0;
    uint8_t epoch = 0;
    uint32_t sequence = 0;
    uint32_t timestampUs = 0;
    Bytes ciphertextAndTag;  // ciphertext followed by the 16-byte tag

    static USBVideoFrameEnvelope make(uint32_t frameID, uint8_t codecRaw, bool isKeyframe, bool hasParameterSets,
                                      uint8_t colorSpace, uint8_t epoch, uint32_t sequence, uint32_t timestampUs,
                                      Bytes ciphertextAndTag);

    // Rebuilt through the flag booleans: only bits 0x01 and 0x02 survive.
    USBVideoFrameHeader header() const;
    bool isKeyframe() const { return header().isKeyframe(); }
    bool hasParameterSets() const { return header().hasParameterSets(); }

    // The header's 16 bytes then the sealed bytes, in one allocation.
    Bytes encode() const;
    // Same as USBVideoFrameHeader::decode.
    static std::optional<USBVideoFrameHeader> decodeHeader(ByteView bytes);
    // Nothing when the header does not decode; otherwise its fields with
    // frameFlags reduced to bits 0x01 and 0x02, and every byte from offset 16.
    static std::optional<USBVideoFrameEnvelope> decode(ByteView bytes);

    friend bool operator==(const USBVideoFrameEnvelope&, const USBVideoFrameEnvelope&) = default;
};

}  // namespace orvane
