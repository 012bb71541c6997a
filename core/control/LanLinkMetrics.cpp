#include "core/control/LanLinkMetrics.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto LanLinkMetrics::fields() {
    return std::tuple{json::field("rawWireLoss", &LanLinkMetrics::rawWireLoss),
                      json::field("effectiveFrameDropRate", &LanLinkMetrics::effectiveFrameDropRate),
                      json::field("fecRecoveryRate", &LanLinkMetrics::fecRecoveryRate),
                      json::field("rttP90Ms", &LanLinkMetrics::rttP90Ms),
                      json::field("rttBaselineP10Ms", &LanLinkMetrics::rttBaselineP10Ms),
                      json::field("jitterP90Ms", &LanLinkMetrics::jitterP90Ms),
                      json::field("maxStallMs", &LanLinkMetrics::maxStallMs),
                      json::field("metricsValid", &LanLinkMetrics::metricsValid)};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(LanLinkMetrics, FieldTableCoder<LanLinkMetrics>)

}  // namespace orvane::json
