#include "core/control/USBControlFraming.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

std::expected<Bytes, json::EncodingError> USBControlFraming::encodeBeacon(const USBHostBeacon& beacon) {
    auto text = json::encodeText(beacon);
    if (!text) return std::unexpected(text.error());
    return USBStreamFraming::encode(USBFrameType::beacon, asBytes(*text));
}

std::expected<Bytes, json::EncodingError> USBControlFraming::encodeControl(const ControlMessage& message) {
    auto text = message.encode();
    if (!text) return std::unexpected(text.error());
    return USBStreamFraming::encode(USBFrameType::control, asBytes(*text));
}

ControlFraming::NextMessage USBControlFraming::decodeControlPayloadLenient(ByteView payload) {
    return ControlFraming::decodeWholeMessageLenient(payload);
}

}  // namespace orvane
