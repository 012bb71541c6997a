#include "core/transport/RUDPRetransmitTimeout.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane {
namespace rudp_retransmit_timeout_test {
namespace {

constexpr uint64_t ms = 1'000'000;

TEST(RUDPRetransmitTimeoutTest, AcknowledgementSamplesMoveTheTimeoutAQuarterOfTheWay) {
    struct Case {
        uint64_t currentNs;
        uint64_t elapsedNs;
        uint64_t expectedNs;
    };
    const Case cases[] = {
        {90 * ms, 3 * ms, 90 * ms},        // under 5 ms: no sample
        {90 * ms, 100 * ms, 105 * ms},     // (3 × 90 + 150) / 4
        {90 * ms, 5 * ms, 78'750'000},     // 5 ms counts, sample raised to 45: (270 + 45) / 4
        {90 * ms, 500 * ms, 107'500'000},  // 500 ms counts, sample capped at 160
        {90 * ms, 500 * ms + 1, 90 * ms},  // over 500 ms: no sample
        {45 * ms, 10 * ms, 45 * ms},       // floor holds
        {100 * ms + 1, 40 * ms, 90 * ms},  // ⌊(300,000,003 + 60,000,000) / 4⌋
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RUDPRetransmitTimeout::afterSample(c.currentNs, c.elapsedNs), c.expectedNs)
            << c.currentNs << " after " << c.elapsedNs;
    }
}

TEST(RUDPRetransmitTimeoutTest, ReportedRoundTripSetsTheTimeoutDirectly) {
    EXPECT_EQ(RUDPRetransmitTimeout::fromReportedRtt(10), 45 * ms);
    EXPECT_EQ(RUDPRetransmitTimeout::fromReportedRtt(40), 60 * ms);
    EXPECT_EQ(RUDPRetransmitTimeout::fromReportedRtt(200), 160 * ms);
    EXPECT_EQ(RUDPRetransmitTimeout::fromReportedRtt(0), std::nullopt);
    EXPECT_EQ(RUDPRetransmitTimeout::fromReportedRtt(-3), std::nullopt);
    EXPECT_EQ(RUDPRetransmitTimeout::fromReportedRtt(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(RUDPRetransmitTimeout::fromReportedRtt(std::numeric_limits<double>::infinity()), std::nullopt);
}

}  // namespace
}  // namespace rudp_retransmit_timeout_test
}  // namespace orvane
