#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/JsonCoding.h"
#include "core/control/StreamModel.h"

namespace orvane {

// What a client device is and can do, sent once inside its `hello`. The host picks the
// negotiated stream configuration from it, and the two optional fields select the
// handshake-proof version and sealed control frames:
//  - handshakeTimestampMs absent → version-1 proof; present → version-2 proof over it;
//  - supportsControlAEAD true on TCP → sealed control frames after `welcome`.
// Values are stored as given; nothing is checked or clamped.
struct ClientCapabilities {
    std::string deviceName{};
    ClientDeviceClass deviceClass = ClientDeviceClass::iPad;
    int64_t screenWidthPx = 0;
    int64_t screenHeightPx = 0;
    double scaleFactor = 0;
    int64_t maxRefreshRate = 0;  // hertz
    std::vector<VideoCodecType> supportedCodecs{};
    bool supportsHDR = false;
    std::optional<int64_t> handshakeTimestampMs{};  // client clock, milliseconds since 1970
    std::optional<bool> supportsControlAEAD{};

    // Its JSON form, absent optionals left out. A codec number outside 1…4 anywhere in
    // supportedCodecs fails the whole record.
    static constexpr auto fields();

    friend bool operator==(const ClientCapabilities&, const ClientCapabilities&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(ClientCapabilities);
}  // namespace json

}  // namespace orvane
