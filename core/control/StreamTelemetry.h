#pragma once

#include <cstdint>

#include "core/common/JsonCoding.h"
#include "core/control/NetworkPathKind.h"
#include "core/control/StreamModel.h"

namespace orvane {

// A client's running statistics of its stream. No control message carries it and the
// host neither builds nor reads it; it is shared so that clients agree on its form.
// Percent fields are 0…100, times are milliseconds, bitrates kilobits per second.
struct StreamTelemetry {
    double fps = 0;
    double encodeMs = 0;
    double decodeMs = 0;
    double networkRttMs = 0;
    double jitterMs = 0;
    double packetLossPct = 0;
    int64_t bitrateKbps = 0;
    int64_t appliedBitrateKbps = 0;  // what the sender was told to use
    NetworkPathKind activePath = NetworkPathKind::lan;
    int64_t resolutionWidth = 0;
    int64_t resolutionHeight = 0;
    VideoCodecType codec = VideoCodecType::hevcMain10;
    double effectiveLossPct = 0;  // after recovery
    double rawWireLossPct = 0;    // before recovery
    double rttP90Ms = 0;
    double jitterP90Ms = 0;
    double maxStallGapMs = 0;
    double stallDurationMs = 0;
    bool hasActiveVideo = false;
    double fecRecoveryPct = 0;

    friend bool operator==(const StreamTelemetry&, const StreamTelemetry&) = default;
};

namespace json {

// Encoding writes all twenty keys. Decoding is lenient for the later figures: a missing
// or null key takes its default from what was decoded before it —
//   appliedBitrateKbps, maxStallGapMs, stallDurationMs, fecRecoveryPct → 0;
//   effectiveLossPct, rawWireLossPct → packetLossPct;  rttP90Ms → networkRttMs;
//   jitterP90Ms → jitterMs;  hasActiveVideo → fps >= 1.0.
// The other eleven keys are required.
ORVANE_DECLARE_JSON_CODER(StreamTelemetry);

}  // namespace json

}  // namespace orvane
