#pragma once

#include "core/common/JsonCoding.h"

namespace orvane {

// What a client measured about its local link while receiving a stream; sent in the
// `lanLinkMetrics` control message. On a local path the host feeds it to its bitrate
// controller as the link-quality sample. Loss figures are fractions (1 = all lost).
// The host does not read fecRecoveryRate or maxStallMs; their scale is the client's.
struct LanLinkMetrics {
    double rawWireLoss = 0;             // media packets lost on the wire, before recovery
    double effectiveFrameDropRate = 0;  // video frames not shown after recovery
    double fecRecoveryRate = 0;         // losses repaired from parity
    double rttP90Ms = 0;
    double rttBaselineP10Ms = 0;  // the unloaded baseline queueing delay is judged against
    double jitterP90Ms = 0;
    double maxStallMs = 0;      // longest reception gap in the window
    bool metricsValid = false;  // the window held enough data to trust the figures

    // Its JSON form: all eight keys are written and all are required.
    static constexpr auto fields();

    friend bool operator==(const LanLinkMetrics&, const LanLinkMetrics&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(LanLinkMetrics);
}  // namespace json

}  // namespace orvane
