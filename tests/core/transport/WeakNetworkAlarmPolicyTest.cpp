#include "core/transport/WeakNetworkAlarmPolicy.h"

#include <gtest/gtest.h>

#include "support/HostileDoubles.h"

namespace orvane {
namespace weak_network_alarm_policy_test {
namespace {

using Policy = WeakNetworkAlarmPolicy;
using Input = Policy::Input;
using Evaluation = Policy::Evaluation;

constexpr Evaluation nothing{};
constexpr Evaluation weakOnly{.isWeakNow = true};
constexpr Evaluation warnOnly{.isHudWarn = true};
constexpr Evaluation weakAndWarn{.isWeakNow = true, .isHudWarn = true};
constexpr Evaluation all{.isImmediateWeak = true, .isWeakNow = true, .isHudWarn = true};
constexpr Evaluation immediateNoWarn{.isImmediateWeak = true, .isWeakNow = true};

struct Case {
    const char* name;
    Input input;
    Evaluation expected;
};

void expectCases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Policy::evaluate(c.input), c.expected);
    }
}

TEST(WeakNetworkAlarmPolicyTest, WideAreaBoundsOnBothSides) {
    expectCases({
        {"idle link", {.hasActiveVideo = true, .networkRttMs = 30}, nothing},
        {"no video, rtt 81", {.networkRttMs = 81}, warnOnly},
        {"rtt 80", {.hasActiveVideo = true, .networkRttMs = 80}, nothing},
        {"loss 2.5", {.hasActiveVideo = true, .packetLossPct = 2.5}, nothing},
        {"loss 2.51", {.hasActiveVideo = true, .packetLossPct = 2.51}, warnOnly},
        {"loss 3", {.hasActiveVideo = true, .packetLossPct = 3, .maxStallGapMs = 119}, warnOnly},
        {"loss 3.01", {.hasActiveVideo = true, .packetLossPct = 3.01, .maxStallGapMs = 119}, weakAndWarn},
        {"rtt 120", {.hasActiveVideo = true, .networkRttMs = 120, .maxStallGapMs = 119}, warnOnly},
        {"rtt 120.01", {.hasActiveVideo = true, .networkRttMs = 120.01, .maxStallGapMs = 119}, weakAndWarn},
        {"no video, rtt 200", {.networkRttMs = 200}, warnOnly},
        {"gap 120 with rtt 95", {.hasActiveVideo = true, .networkRttMs = 95, .maxStallGapMs = 120}, weakAndWarn},
        {"gap 119 with rtt 95", {.hasActiveVideo = true, .networkRttMs = 95, .maxStallGapMs = 119}, warnOnly},
        {"gap 250 with rtt 60", {.hasActiveVideo = true, .networkRttMs = 60, .maxStallGapMs = 250}, immediateNoWarn},
        {"gap 250 with loss 0.5",
         {.hasActiveVideo = true, .packetLossPct = 0.5, .maxStallGapMs = 250},
         immediateNoWarn},
        {"gap 249 with rtt 60", {.hasActiveVideo = true, .networkRttMs = 60, .maxStallGapMs = 249}, nothing},
        {"isolated stall", {.hasActiveVideo = true, .maxStallGapMs = 600, .stallDurationMs = 800}, weakAndWarn},
        {"stall past the isolated gap", {.hasActiveVideo = true, .maxStallGapMs = 1300, .stallDurationMs = 800}, all},
        {"stall 500 over gap 500", {.hasActiveVideo = true, .maxStallGapMs = 500, .stallDurationMs = 500}, all},
        {"stall 499", {.hasActiveVideo = true, .stallDurationMs = 499}, nothing},
        {"stall without video", {.maxStallGapMs = 1300, .stallDurationMs = 800}, nothing},
    });
}

TEST(WeakNetworkAlarmPolicyTest, LocalPathsJudgeRawLossAndSharperRoundTrips) {
    const auto local = [](Input in) {
        in.hasActiveVideo = true;
        in.isLocalHighBandwidth = true;
        return in;
    };
    expectCases({
        {"no video, everything bad",
         {.isLocalHighBandwidth = true, .rawWireLossPct = 5, .networkRttMs = 300, .stallDurationMs = 900},
         nothing},
        {"isolated stall", local({.networkRttMs = 50, .maxStallGapMs = 600, .stallDurationMs = 800}), nothing},
        {"stall past the isolated gap", local({.maxStallGapMs = 1300, .stallDurationMs = 800}), all},
        {"p90 from rtt 130", local({.rttP90Ms = 0, .networkRttMs = 130}), weakOnly},
        {"p90 100 with rtt 130", local({.rttP90Ms = 100, .networkRttMs = 130}), nothing},
        {"p90 140 with rtt 90", local({.rttP90Ms = 140, .networkRttMs = 90}), weakAndWarn},
        {"p90 140 with rtt 89", local({.rttP90Ms = 140, .networkRttMs = 89}), weakOnly},
        {"p90 120 with rtt 69", local({.rttP90Ms = 120, .networkRttMs = 69}), nothing},
        {"raw 0.5", local({.rawWireLossPct = 0.5}), weakOnly},
        {"raw 0.49", local({.rawWireLossPct = 0.49}), nothing},
        {"raw 1", local({.rawWireLossPct = 1}), weakAndWarn},
        {"raw 0.5 with effective 1", local({.effectiveLossPct = 1, .rawWireLossPct = 0.5}), weakAndWarn},
        {"raw 0.25 with effective 2", local({.effectiveLossPct = 2, .rawWireLossPct = 0.25}), weakAndWarn},
        {"raw 0.24 with effective 2", local({.effectiveLossPct = 2, .rawWireLossPct = 0.24}), nothing},
        {"effective alone", local({.effectiveLossPct = 50, .packetLossPct = 50}), nothing},
        {"gap 120 with rtt 85", local({.networkRttMs = 85, .maxStallGapMs = 120}), weakAndWarn},
        {"gap 120 with rtt 59", local({.networkRttMs = 59, .maxStallGapMs = 120}), nothing},
        {"gap 250 with raw 0.5", local({.rawWireLossPct = 0.5, .maxStallGapMs = 250}), all},
    });
}

TEST(WeakNetworkAlarmPolicyTest, MeasurementsThatAreNotNumbersCrossNoThreshold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (bool local : {false, true}) {
        SCOPED_TRACE(local);
        const Input allNaN{.hasActiveVideo = true,
                           .isLocalHighBandwidth = local,
                           .effectiveLossPct = nan,
                           .packetLossPct = nan,
                           .rawWireLossPct = nan,
                           .rttP90Ms = nan,
                           .networkRttMs = nan,
                           .maxStallGapMs = nan,
                           .stallDurationMs = nan};
        EXPECT_EQ(Policy::evaluate(allNaN), nothing);
        for (double bad : test::hostileDoubles) {
            // Whatever one figure says, an immediate alarm always comes with "weak".
            Input in = allNaN;
            in.stallDurationMs = in.networkRttMs = in.maxStallGapMs = bad;
            const Evaluation e = Policy::evaluate(in);
            EXPECT_TRUE(!e.isImmediateWeak || e.isWeakNow) << bad;
        }
    }
}

}  // namespace
}  // namespace weak_network_alarm_policy_test
}  // namespace orvane
