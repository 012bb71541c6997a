#include "core/transport/RotationInterruptionPolicy.h"

#include <gtest/gtest.h>

namespace orvane {
namespace rotation_interruption_policy_test {
namespace {

using Policy = RotationInterruptionPolicy;
using Outcome = RotationResumeOutcome;
constexpr auto L = OrientationAxis::landscape;
constexpr auto P = OrientationAxis::portrait;

TEST(RotationInterruptionPolicyTest, ResolvesAnInterruptedRotationOnForeground) {
    struct Case {
        const char* name;
        Policy::ForegroundInput input;
        Outcome expected;
    };
    const Case cases[] = {
        {"not interrupted",
         {.wasInterrupted = false, .inFlightTarget = L, .streamAxis = P, .deviceAxis = L},
         Outcome::idle()},
        {"request still on its way",
         {.wasInterrupted = true, .inFlightTarget = L, .streamAxis = P, .deviceAxis = L, .generation = {4}},
         Outcome::rearmHold(L, {5})},
        {"nothing in flight",
         {.wasInterrupted = true, .streamAxis = P, .deviceAxis = L, .generation = {4}},
         Outcome::reissue(L, {5})},
        {"in flight the other way",
         {.wasInterrupted = true, .inFlightTarget = P, .streamAxis = P, .deviceAxis = L, .generation = {4}},
         Outcome::reissue(L, {5})},
        {"stream unknown",
         {.wasInterrupted = true, .inFlightTarget = L, .deviceAxis = L, .generation = {4}},
         Outcome::reissue(L, {5})},
        {"stream already matches",
         {.wasInterrupted = true, .inFlightTarget = P, .streamAxis = L, .deviceAxis = L},
         Outcome::cancelStaleHold()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Policy::resolveOnForeground(c.input), c.expected);
    }
}

TEST(RotationInterruptionPolicyTest, RotationStateStaysOnlyWithTheSameHost) {
    EXPECT_FALSE(Policy::mustClearRotationState("host-a", "host-a"));
    EXPECT_TRUE(Policy::mustClearRotationState("host-a", "host-b"));
    EXPECT_TRUE(Policy::mustClearRotationState(std::nullopt, "host-a"));
    EXPECT_TRUE(Policy::mustClearRotationState(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace rotation_interruption_policy_test
}  // namespace orvane
