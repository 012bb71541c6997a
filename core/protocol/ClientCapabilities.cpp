#include "core/protocol/ClientCapabilities.h"

namespace orvane::json {

Json JsonCoder<ClientCapabilities>::encode(const ClientCapabilities& c) {
    return ObjectWriter()
        .field("deviceName", c.deviceName)
        .field("deviceClass", c.deviceClass)
        .field("screenWidthPx", c.screenWidthPx)
        .field("screenHeightPx", c.screenHeightPx)
        .field("scaleFactor", c.scaleFactor)
        .field("maxRefreshRate", c.maxRefreshRate)
        .field("supportedCodecs", c.supportedCodecs)
        .field("supportsHDR", c.supportsHDR)
        .field("handshakeTimestampMs", c.handshakeTimestampMs)
        .field("supportsControlAEAD", c.supportsControlAEAD)
        .take();
}

Decoded<ClientCapabilities> JsonCoder<ClientCapabilities>::decode(const Json& json) {
    ObjectReader r(json);
    ClientCapabilities c{
        .deviceName = r.required<std::string>("deviceName"),
        .deviceClass = r.required<ClientDeviceClass>("deviceClass"),
        .screenWidthPx = r.required<int64_t>("screenWidthPx"),
        .screenHeightPx = r.required<int64_t>("screenHeightPx"),
        .scaleFactor = r.required<double>("scaleFactor"),
        .maxRefreshRate = r.required<int64_t>("maxRefreshRate"),
        .supportedCodecs = r.required<std::vector<VideoCodecType>>("supportedCodecs"),
        .supportsHDR = r.required<bool>("supportsHDR"),
        .handshakeTimestampMs = r.optional<int64_t>("handshakeTimestampMs"),
        .supportsControlAEAD = r.optional<bool>("supportsControlAEAD"),
    };
    if (!r.ok()) return r.failure();
    return c;
}

}  // namespace orvane::json
