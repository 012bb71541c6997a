#include "core/control/ClientCapabilities.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto ClientCapabilities::fields() {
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

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(ClientCapabilities, FieldTableCoder<ClientCapabilities>)

}  // namespace orvane::json
