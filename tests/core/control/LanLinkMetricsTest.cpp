#include "core/control/LanLinkMetrics.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

using json::Json;

TEST(LanLinkMetricsTest, RoundTripsAndRequiresEveryKey) {
    const LanLinkMetrics metrics{.rawWireLoss = 0.02,
                                 .effectiveFrameDropRate = 0.001,
                                 .fecRecoveryRate = 0.9,
                                 .rttP90Ms = 12.5,
                                 .rttBaselineP10Ms = 3,
                                 .jitterP90Ms = 1.25,
                                 .maxStallMs = 80,
                                 .metricsValid = true};
    const Json written = json::encode(metrics);
    EXPECT_EQ(written.size(), 8u);
    EXPECT_EQ(json::decode<LanLinkMetrics>(written), metrics);

    for (const auto& [key, value] : written.items()) {
        Json missing = written;
        missing.erase(key);
        EXPECT_EQ(json::decode<LanLinkMetrics>(missing).error().kind, json::DecodingErrorKind::keyNotFound) << key;
        Json wrong = written;
        wrong[key] = "1";
        EXPECT_FALSE(json::decode<LanLinkMetrics>(wrong)) << key;
    }
    Json extra = written;
    extra["sampleCount"] = 400;
    EXPECT_EQ(json::decode<LanLinkMetrics>(extra), metrics);
}

}  // namespace
}  // namespace orvane
