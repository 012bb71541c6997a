#include "core/transport/TransportResumePathPolicy.h"

#include <gtest/gtest.h>

namespace orvane {
namespace transport_resume_path_policy_test {
namespace {

using Policy = TransportResumePathPolicy;

TEST(TransportResumePathPolicyTest, FastResumeOnlyBackOverAPunchedOrRelayedPath) {
    const Policy::FastResumeInput eligible{.preferFastResume = true,
                                           .isCellularOnly = true,
                                           .hasFastTarget = false,
                                           .isSameHost = true,
                                           .lastPathKind = NetworkPathKind::ipv4Punch};
    EXPECT_TRUE(Policy::shouldUseFastPunchResume(eligible));
    for (NetworkPathKind kind : allNetworkPathKinds) {
        auto input = eligible;
        input.lastPathKind = kind;
        const bool punchedOrRelayed = kind == NetworkPathKind::ipv4Punch || kind == NetworkPathKind::encryptedRelay;
        EXPECT_EQ(Policy::shouldUseFastPunchResume(input), punchedOrRelayed) << toString(kind);
    }
    const auto without = [&](auto change) {
        auto input = eligible;
        change(input);
        return Policy::shouldUseFastPunchResume(input);
    };
    EXPECT_FALSE(without([](auto& in) { in.lastPathKind.reset(); }));
    EXPECT_FALSE(without([](auto& in) { in.preferFastResume = false; }));
    EXPECT_FALSE(without([](auto& in) { in.isCellularOnly = false; }));
    EXPECT_FALSE(without([](auto& in) { in.hasFastTarget = true; }));
    EXPECT_FALSE(without([](auto& in) { in.isSameHost = false; }));
}

TEST(TransportResumePathPolicyTest, MediumChangeNeedsTheFlagOrTwoKnownStates) {
    struct Case {
        Policy::MediumChangeInput input;
        bool expected;
    };
    const Case cases[] = {
        {{.flagFromCallback = true}, true},
        {{.flagFromCallback = false, .cellularBeforeBackground = true}, false},
        {{.flagFromCallback = false, .liveCellularNow = true}, false},
        {{.flagFromCallback = false, .cellularBeforeBackground = true, .liveCellularNow = false}, true},
        {{.flagFromCallback = false, .cellularBeforeBackground = false, .liveCellularNow = false}, false},
        {{.flagFromCallback = true, .cellularBeforeBackground = true, .liveCellularNow = true}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(Policy::didMediumChangeDuringBackground(c.input), c.expected);
}

}  // namespace
}  // namespace transport_resume_path_policy_test
}  // namespace orvane
