#include "core/wire/USBStreamFraming.h"

#include <limits>

#include <fmt/format.h>

#include "core/common/ByteOrder.h"
#include "core/common/Check.h"

namespace orvane {

namespace {
WireError usbError(int code, std::string description) {
    return {std::string(USBStreamFraming::errorDomain), code, std::move(description)};
}
}  // namespace

WireError USBStreamFraming::invalidFrameTypeError(uint8_t typeByte) {
    return usbError(invalidFrameType, fmt::format("Invalid USB frame type ({})", typeByte));
}

WireError USBStreamFraming::mediaBeforeAuthenticationError(uint8_t typeByte) {
    return usbError(mediaBeforeAuthentication,
                    fmt::format("Unexpected media frame ({}) before USB authentication", typeByte));
}

WireError USBStreamFraming::lengthOutOfBoundsError(uint32_t length, uint32_t limit) {
    return usbError(lengthOutOfBounds,
                    fmt::format("USB frame length out of bounds ({} bytes, limit {})", length, limit));
}

WireError USBStreamFraming::connectionClosedError() { return usbError(connectionClosed, "USB connection closed"); }

Bytes USBStreamFraming::encode(USBFrameType type, ByteView payload) {
    ORVANE_CHECK(payload.size() <= std::numeric_limits<uint32_t>::max())
        << "USB frame payload of " << payload.size() << " bytes";
    Bytes frame;
    frame.reserve(headerSize + payload.size());
    frame.push_back(rawValue(type));
    appendBigEndian(frame, static_cast<uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes USBStreamFraming::encodeKeepalive() { return encode(USBFrameType::keepalive, {}); }

std::optional<uint32_t> USBStreamFraming::payloadLimit(USBFrameType type, bool isAuthenticated) {
    switch (type) {
        case USBFrameType::beacon: return maxBeaconPayloadBytes;
        case USBFrameType::control: return isAuthenticated ? maxControlPayloadBytes : maxPreAuthPayloadBytes;
        case USBFrameType::mediaDatagram: return isAuthenticated ? std::optional(maxMediaDatagramBytes) : std::nullopt;
        case USBFrameType::videoFrame: return isAuthenticated ? std::optional(maxVideoFramePayloadBytes) : std::nullopt;
        case USBFrameType::keepalive: return maxKeepaliveBytes;
    }
    return std::nullopt;
}

std::expected<std::optional<USBFrame>, WireError> USBStreamFraming::decodeNext(ByteView buffer, size_t& offset,
                                                                               bool isAuthenticated) {
    ORVANE_CHECK(offset <= buffer.size()) << "USB frame cursor " << offset << " past a buffer of " << buffer.size();
    const ByteView rest = buffer.subspan(offset);
    if (rest.size() < headerSize) return std::nullopt;
    const uint8_t typeByte = rest[0];
    auto type = usbFrameTypeFromRaw(typeByte);
    if (!type) return std::unexpected(invalidFrameTypeError(typeByte));
    const uint32_t length = loadBigEndianUInt32(rest.data() + 1);
    auto limit = payloadLimit(*type, isAuthenticated);
    if (!limit) return std::unexpected(mediaBeforeAuthenticationError(typeByte));
    if (length > *limit) return std::unexpected(lengthOutOfBoundsError(length, *limit));
    if (rest.size() - headerSize < length) return std::nullopt;

    const ByteView payload = rest.subspan(headerSize, length);
    offset += headerSize + length;
    return USBFrame{*type, Bytes(payload.begin(), payload.end())};
}

std::expected<std::optional<USBFrame>, WireError> USBStreamFraming::decodeNext(Bytes& buffer, bool isAuthenticated) {
    size_t offset = 0;
    auto frame = decodeNext(buffer, offset, isAuthenticated);
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    return frame;
}

}  // namespace orvane
