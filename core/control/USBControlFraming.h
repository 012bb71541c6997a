#pragma once

#include <expected>

#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"
#include "core/control/ControlFraming.h"
#include "core/control/ControlMessage.h"
#include "core/control/USBHostBeacon.h"
#include "core/wire/USBStreamFraming.h"

namespace orvane {

// The JSON side of the USB stream: control messages and the host beacon as
// USB frames. The binary framing itself (types, limits, decoding) lives in
// USBStreamFraming, which knows nothing of JSON.
struct USBControlFraming {
    // The message's bare JSON framed as `control` (never sealed, no length word
    // of its own); encoding failures are passed on.
    static std::expected<Bytes, json::EncodingError> encodeControl(const ControlMessage& message);
    // The beacon's JSON framed as `beacon`.
    static std::expected<Bytes, json::EncodingError> encodeBeacon(const USBHostBeacon& beacon);

    // Decodes the payload of one `control` frame as the control framing's
    // lenient decoder decodes one plain frame: nothing for a JSON object that
    // is no known message, the decoder's error for anything else that is none.
    static ControlFraming::NextMessage decodeControlPayloadLenient(ByteView payload);
};

}  // namespace orvane
