#include "host/seat/SeatBridgeFraming.h"

#include <fmt/format.h>

#include "core/common/ByteOrder.h"
#include "core/common/Check.h"

namespace orvane {

std::string message(const SeatBridgeFrameError& error) {
    if (error.kind == SeatBridgeFrameError::Kind::frameSize) {
        return fmt::format("Seat bridge frame size invalid ({} bytes, limit {})", error.length, error.limit);
    }
    return error.decoding.description;
}

Bytes encodeSeatBridgeInputFrame(ByteView eventBytes) {
    ORVANE_CHECK(eventBytes.size() < SeatBridgeFraming::rawInputFlag) << "an input event of " << eventBytes.size();
    Bytes frame;
    frame.reserve(SeatBridgeFraming::headerBytes + eventBytes.size());
    appendBigEndian(frame, static_cast<uint32_t>(eventBytes.size()) | SeatBridgeFraming::rawInputFlag);
    frame.insert(frame.end(), eventBytes.begin(), eventBytes.end());
    return frame;
}

std::expected<Bytes, json::EncodingError> encodeSeatBridgeFrame(const SeatBridgeEnvelope& envelope) {
    if (const auto* input = envelope.get<SeatBridgeEnvelope::InputEvent>()) {
        return encodeSeatBridgeInputFrame(input->bytes);
    }
    auto text = envelope.encode();
    if (!text) return std::unexpected(text.error());
    ORVANE_CHECK(text->size() < SeatBridgeFraming::rawInputFlag) << "an envelope of " << text->size();
    Bytes frame;
    frame.reserve(SeatBridgeFraming::headerBytes + text->size());
    appendBigEndian(frame, static_cast<uint32_t>(text->size()));
    frame.insert(frame.end(), text->begin(), text->end());
    return frame;
}

void SeatBridgeFrameBuffer::append(ByteView bytes) {
    // Dropping the consumed front only once it is at least half the buffer
    // moves each byte a bounded number of times.
    if (offset_ > 0 && offset_ >= bytes_.size() - offset_) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset_));
        offset_ = 0;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void SeatBridgeFrameBuffer::clear() {
    bytes_.clear();
    offset_ = 0;
}

std::expected<std::optional<SeatBridgeEnvelope>, SeatBridgeFrameError> SeatBridgeFrameBuffer::next(uint64_t limit) {
    if (size() < SeatBridgeFraming::headerBytes) return std::nullopt;
    const ByteView unread(bytes_.data() + offset_, size());
    const uint32_t header = loadBigEndianUInt32(unread.data());
    const uint32_t length = header & ~SeatBridgeFraming::rawInputFlag;
    const uint64_t effectiveLimit = limit < 1 ? 1 : limit;
    if (header == 0 || length > effectiveLimit) {
        return std::unexpected(SeatBridgeFrameError{.length = length, .limit = effectiveLimit});
    }
    if (unread.size() - SeatBridgeFraming::headerBytes < length) return std::nullopt;
    const ByteView payload = unread.subspan(SeatBridgeFraming::headerBytes, length);
    std::expected<SeatBridgeEnvelope, json::DecodingError> decoded =
        (header & SeatBridgeFraming::rawInputFlag)
            ? SeatBridgeEnvelope{SeatBridgeEnvelope::InputEvent{Bytes(payload.begin(), payload.end())}}
            : SeatBridgeEnvelope::decode(
                  std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    offset_ += SeatBridgeFraming::headerBytes + length;
    // Everything taken: start over at the front, keeping the storage.
    if (offset_ == bytes_.size()) clear();
    if (!decoded) {
        return std::unexpected(
            SeatBridgeFrameError{.kind = SeatBridgeFrameError::Kind::decoding, .decoding = decoded.error()});
    }
    return std::move(*decoded);
}

}  // namespace orvane
