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

std::expected<std::optional<USBFrame>, WireError> USBStreamFraming::decodeNext(Bytes& buffer, bool isAuthenticated) {
    if (buffer.size() < headerSize) return std::nullopt;
    const uint8_t typeByte = buffer[0];
    auto type = usbFrameTypeFromRaw(typeByte);
    if (!type) return std::unexpected(invalidFrameTypeError(typeByte));
    const uint32_t length = loadBigEndianUInt32(buffer.data() + 1);
    auto limit = payloadLimit(*type, isAuthenticated);
    if (!limit) return std::unexpected(mediaBeforeAuthenticationError(typeByte));
    if (length > *limit) return std::unexpected(lengthOutOfBoundsError(length, *limit));
    if (buffer.size() - headerSize < length) return std::nullopt;

    const auto payloadStart = buffer.begin() + headerSize;
    const auto payloadEnd = payloadStart + length;
    USBFrame frame{*type, Bytes(payloadStart, payloadEnd)};
    buffer.erase(buffer.begin(), payloadEnd);
    return frame;
}

}  // namespace orvane
