#include "core/control/StreamTelemetry.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

Json JsonCoder<StreamTelemetry>::encode(const StreamTelemetry& t) {
    return ObjectWriter()
        .field("fps", t.fps)
        .field("encodeMs", t.encodeMs)
        .field("decodeMs", t.decodeMs)
        .field("networkRttMs", t.networkRttMs)
        .field("jitterMs", t.jitterMs)
        .field("packetLossPct", t.packetLossPct)
        .field("bitrateKbps", t.bitrateKbps)
        .field("appliedBitrateKbps", t.appliedBitrateKbps)
        .field("activePath", t.activePath)
        .field("resolutionWidth", t.resolutionWidth)
        .field("resolutionHeight", t.resolutionHeight)
        .field("codec", t.codec)
        .field("effectiveLossPct", t.effectiveLossPct)
        .field("rawWireLossPct", t.rawWireLossPct)
        .field("rttP90Ms", t.rttP90Ms)
        .field("jitterP90Ms", t.jitterP90Ms)
        .field("maxStallGapMs", t.maxStallGapMs)
        .field("stallDurationMs", t.stallDurationMs)
        .field("hasActiveVideo", t.hasActiveVideo)
        .field("fecRecoveryPct", t.fecRecoveryPct)
        .take();
}

Decoded<StreamTelemetry> JsonCoder<StreamTelemetry>::decode(const Json& json) {
    ObjectReader r(json);
    StreamTelemetry t;
    t.fps = r.required<double>("fps");
    t.encodeMs = r.required<double>("encodeMs");
    t.decodeMs = r.required<double>("decodeMs");
    t.networkRttMs = r.required<double>("networkRttMs");
    t.jitterMs = r.required<double>("jitterMs");
    t.packetLossPct = r.required<double>("packetLossPct");
    t.bitrateKbps = r.required<int64_t>("bitrateKbps");
    t.appliedBitrateKbps = r.optional<int64_t>("appliedBitrateKbps", 0);
    t.activePath = r.required<NetworkPathKind>("activePath");
    t.resolutionWidth = r.required<int64_t>("resolutionWidth");
    t.resolutionHeight = r.required<int64_t>("resolutionHeight");
    t.codec = r.required<VideoCodecType>("codec");
    t.effectiveLossPct = r.optional<double>("effectiveLossPct", t.packetLossPct);
    t.rawWireLossPct = r.optional<double>("rawWireLossPct", t.packetLossPct);
    t.rttP90Ms = r.optional<double>("rttP90Ms", t.networkRttMs);
    t.jitterP90Ms = r.optional<double>("jitterP90Ms", t.jitterMs);
    t.maxStallGapMs = r.optional<double>("maxStallGapMs", 0.0);
    t.stallDurationMs = r.optional<double>("stallDurationMs", 0.0);
    t.hasActiveVideo = r.optional<bool>("hasActiveVideo", t.fps >= 1.0);
    t.fecRecoveryPct = r.optional<double>("fecRecoveryPct", 0.0);
    if (!r.ok()) return r.failure();
    return t;
}

}  // namespace orvane::json
