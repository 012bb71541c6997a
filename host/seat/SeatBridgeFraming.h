#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"
#include "host/seat/SeatBridgeEnvelope.h"

namespace orvane {

// The seat bridge's byte framing. Frames follow each other on the stream
// with nothing in between; all integers are big-endian:
//
//   0        4                    4 + N
//   +--------+--------------------+
//   | header |      payload       |
//   +--------+--------------------+
//
//   header bit 31 set:   a raw input frame; N = the low 31 bits, the payload
//                        is InputEvent::serialize() bytes as they are
//                        ("inputEvent" without JSON or base64)
//   header bit 31 clear: N = the header; the payload is the envelope's JSON
//
// A header of 0 is never valid, and N is held against the reader's limit
// (16384 before the host has seen the guest's token, 64 MiB after it and on
// the guest) as soon as the four header bytes are there.
struct SeatBridgeFraming {
    static constexpr uint32_t rawInputFlag = 0x8000'0000u;
    static constexpr size_t headerBytes = 4;
    static constexpr uint64_t unauthenticatedLimit = 16'384;
    static constexpr uint64_t authenticatedLimit = 67'108'864;  // 64 MiB
};

// Why a frame could not be read. Either the length is refused (a zero
// header, or N above the limit) or the JSON payload does not decode.
struct SeatBridgeFrameError {
    enum class Kind { frameSize, decoding };
    Kind kind = Kind::frameSize;
    uint32_t length = 0;             // frameSize: N
    uint64_t limit = 0;              // frameSize: the effective limit
    json::DecodingError decoding{};  // decoding
    friend bool operator==(const SeatBridgeFrameError&, const SeatBridgeFrameError&) = default;
};

// "Seat bridge frame size invalid (<N> bytes, limit <L>)", or the decoding
// error's description. Error domain "OrvaneSeatBridge", code -1 for size.
std::string message(const SeatBridgeFrameError& error);
inline constexpr std::string_view seatBridgeErrorDomain = "OrvaneSeatBridge";

// The frame of one envelope; an inputEvent envelope becomes a raw input
// frame. Fails only when the JSON cannot be encoded.
std::expected<Bytes, json::EncodingError> encodeSeatBridgeFrame(const SeatBridgeEnvelope& envelope);
// A raw input frame around `eventBytes` (fewer than 2^31 bytes).
Bytes encodeSeatBridgeInputFrame(ByteView eventBytes);

// A receive buffer that frames are cut from. Bytes are appended at the back
// and read from a moving offset, so taking 20,000 small frames out of one
// 256 KiB receive costs linear time; the consumed front is dropped when it
// outweighs what is left. One owner, on one queue.
class SeatBridgeFrameBuffer {
  public:
    void append(ByteView bytes);
    // Bytes received and not yet taken as frames.
    size_t size() const { return bytes_.size() - offset_; }
    void clear();

    // The next envelope, or nothing when no complete frame is buffered yet
    // (the buffer unchanged). A limit of 0 acts as 1. A size error leaves the
    // buffer unchanged; a decoding error consumes the bad frame.
    std::expected<std::optional<SeatBridgeEnvelope>, SeatBridgeFrameError> next(uint64_t limit);

  private:
    Bytes bytes_;
    size_t offset_ = 0;
};

}  // namespace orvane
