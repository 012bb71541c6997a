#include "core/protocol/LanLinkMetrics.h"

namespace orvane::json {

Json JsonCoder<LanLinkMetrics>::encode(const LanLinkMetrics& m) {
    return ObjectWriter()
        .field("rawWireLoss", m.rawWireLoss)
        .field("effectiveFrameDropRate", m.effectiveFrameDropRate)
        .field("fecRecoveryRate", m.fecRecoveryRate)
        .field("rttP90Ms", m.rttP90Ms)
        .field("rttBaselineP10Ms", m.rttBaselineP10Ms)
        .field("jitterP90Ms", m.jitterP90Ms)
        .field("maxStallMs", m.maxStallMs)
        .field("metricsValid", m.metricsValid)
        .take();
}

Decoded<LanLinkMetrics> JsonCoder<LanLinkMetrics>::decode(const Json& json) {
    ObjectReader r(json);
    LanLinkMetrics m{
        .rawWireLoss = r.required<double>("rawWireLoss"),
        .effectiveFrameDropRate = r.required<double>("effectiveFrameDropRate"),
        .fecRecoveryRate = r.required<double>("fecRecoveryRate"),
        .rttP90Ms = r.required<double>("rttP90Ms"),
        .rttBaselineP10Ms = r.required<double>("rttBaselineP10Ms"),
        .jitterP90Ms = r.required<double>("jitterP90Ms"),
        .maxStallMs = r.required<double>("maxStallMs"),
        .metricsValid = r.required<bool>("metricsValid"),
    };
    if (!r.ok()) return r.failure();
    return m;
}

}  // namespace orvane::json
