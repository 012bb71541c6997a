#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/common/JsonFields.h"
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
    static constexpr auto fields() {
        return std::tuple{json::field("deviceName", &ClientCapabilities::deviceName),
                          json::field("deviceClass", &ClientCapabilities::deviceClass),
                          json::field("screenWidthPx", &ClientCapabilities::screenWidthPx),
                          json::field("screenHeightPx", &ClientCapabilities::screenHeightPx),
                          json::field("scaleFactor", &ClientCapabilities::scaleFactor),
                          json::field("maxRefreshRate", &ClientCapabilities::maxRefreshRate),
                          json::field("supportedCodecs", &ClientCapabilities::supportedCodecs),
                          json::field("supportsHDR", &ClientCapabilities::supportsHDR),
                          json::field("handshakeTimestampMs", &ClientCapabilities::handshakeTimestampMs),
                          json::field("supportsControlAEAD", &ClientCapabilities::supportsControlAEAD)};
    }

    friend bool operator==(const ClientCapabilities&, const ClientCapabilities&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(ClientCapabilities);
}  // namespace json

}  // namespace orvane
