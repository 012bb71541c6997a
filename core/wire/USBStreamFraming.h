#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/wire/WireError.h"

namespace orvane {

// What a frame on the USB stream carries; on the wire its case index + 1.
enum class USBFrameType : uint8_t {
    beacon,         // host to device: JSON of one USBHostBeacon
    control,        // both: the bare JSON of one control message, never sealed
    mediaDatagram,  // both: one media datagram exactly as over UDP (16-byte header + payload)
    videoFrame,     // host to device: one encoded USBVideoFrameEnvelope
    keepalive,      // both: empty when written; up to 64 bytes accepted and ignored
};

inline constexpr uint8_t rawValue(USBFrameType type) { return static_cast<uint8_t>(type) + 1; }
// Nothing for 0 and for 6 to 255.
inline constexpr std::optional<USBFrameType> usbFrameTypeFromRaw(uint8_t raw) {
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<USBFrameType>(raw - 1);
}

// One frame taken off the stream.
struct USBFrame {
    USBFrameType type = USBFrameType::keepalive;
    Bytes payload;
    friend bool operator==(const USBFrame&, const USBFrame&) = default;
};

// Framing of the byte stream that the USB multiplexing daemon tunnels between
// host and device. Frames follow each other without padding:
//   type (1, wire value 1 to 5) | payload length (4, big-endian) | payload
//
// The decoder refuses a declared length above its type's limit as soon as the
// five header bytes are buffered, and never reserves room for a declared
// length: the caller's buffer holds only what the peer actually sent, so
// before authentication a peer can make the receiver hold at most one header
// plus 65536 bytes, and after it 128 MiB (a control frame).
//
//   type            before authentication   after
//   beacon          16384                   16384
//   control         65536                   134217728
//   mediaDatagram   refused (-21)           65552
//   videoFrame      refused (-21)           16777216
//   keepalive       64                      64
//
// Errors use the domain "OrvaneUSB". After an error the stream has no known
// frame boundary left; callers close the connection.
struct USBStreamFraming {
    static constexpr size_t headerSize = 5;
    static constexpr uint32_t maxBeaconPayloadBytes = 16384;
    static constexpr uint32_t maxControlPayloadBytes = 134217728;
    static constexpr uint32_t maxMediaDatagramBytes = 65552;
    static constexpr uint32_t maxVideoFramePayloadBytes = 16777216;
    static constexpr uint32_t maxKeepaliveBytes = 64;
    static constexpr uint32_t maxPreAuthPayloadBytes = 65536;

    static constexpr std::string_view errorDomain = "OrvaneUSB";
    static constexpr int invalidFrameType = -20;
    static constexpr int mediaBeforeAuthentication = -21;
    static constexpr int lengthOutOfBounds = -22;
    static constexpr int connectionClosed = -23;

    // One frame, allocated once. A payload must fit in 32 bits (a programming
    // error otherwise; every producer stays far below that).
    static Bytes encode(USBFrameType type, ByteView payload);
    // An empty keep-alive: 05 00 00 00 00.
    static Bytes encodeKeepalive();

    // Takes the next complete frame that starts `offset` bytes into `buffer`
    // and moves `offset` past it; nothing, with `offset` unchanged, while
    // fewer than 5 bytes or the payload is not all there. -20 for an unknown
    // type, -21 for a media or video frame before authentication, -22 for a
    // length above the type's limit; an error leaves `offset` unchanged. The
    // buffer is only read, so a receiver takes every whole frame by calling
    // this until it yields nothing, then erases the first `offset` bytes once:
    // linear in the bytes received, however small the frames.
    static std::expected<std::optional<USBFrame>, WireError> decodeNext(ByteView buffer, size_t& offset,
                                                                        bool isAuthenticated);

    // The same at the front of `buffer`, removing the frame taken; an error or
    // an incomplete frame leaves the buffer as it was. One frame per call and
    // one erase per frame: for a caller that handles frames one at a time.
    static std::expected<std::optional<USBFrame>, WireError> decodeNext(Bytes& buffer, bool isAuthenticated);

    // The payload limit for a type; nothing when the type is refused before
    // authentication.
    static std::optional<uint32_t> payloadLimit(USBFrameType type, bool isAuthenticated);

    static WireError invalidFrameTypeError(uint8_t typeByte);
    static WireError mediaBeforeAuthenticationError(uint8_t typeByte);
    static WireError lengthOutOfBoundsError(uint32_t length, uint32_t limit);
    // Raised by a client-side USB connection asked to send after it closed.
    static WireError connectionClosedError();
};

}  // namespace orvane
