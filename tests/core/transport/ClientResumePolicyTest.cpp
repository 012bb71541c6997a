#include "core/transport/ClientResumePolicy.h"

#include <gtest/gtest.h>

#include "support/HostileDoubles.h"

namespace orvane {
namespace client_resume_policy_test {
namespace {

using Policy = ClientResumePolicy;
using Action = Policy::ForegroundResumeAction;

TEST(ClientResumePolicyTest, ForegroundResumeDecision) {
    struct Case {
        Policy::ForegroundResumeInput input;
        Action expected;
    };
    const Case cases[] = {
        {{.wasBackgrounded = false, .backgroundDwellSeconds = 99, .mediumChangedWhileBackgrounded = true},
         Action::none},
        {{true, 30, true, 0.5, false}, Action::rebuildWithoutProbe},
        {{true, 5, true, 0.5, false}, Action::reuseLiveSocket},
        {{true, 5, true, 0.5, true}, Action::rebuildImmediately},
        {{true, 5, false, 0.5, false}, Action::rebuildImmediately},
        {{true, 25, true, 0.5, false}, Action::reuseLiveSocket},
        {{true, 25.01, true, 0.5, false}, Action::rebuildWithoutProbe},
        {{true, 5, true, 25, false}, Action::reuseLiveSocket},
        {{true, 5, true, 25.01, false}, Action::rebuildWithoutProbe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.input.backgroundDwellSeconds << " s away");
        EXPECT_EQ(Policy::decideForegroundResume(c.input), c.expected);
    }
    EXPECT_TRUE(Policy::requiresCleanRebuild(Action::rebuildImmediately));
    EXPECT_TRUE(Policy::requiresCleanRebuild(Action::rebuildWithoutProbe));
    EXPECT_FALSE(Policy::requiresCleanRebuild(Action::reuseLiveSocket));
    EXPECT_EQ(Policy::resolveLiveProbeOutcome(true), Action::reuseLiveSocket);
    EXPECT_EQ(Policy::resolveLiveProbeOutcome(false), Action::rebuildImmediately);
}

TEST(ClientResumePolicyTest, TransportRebuildCountsDwellInclusiveAndSilenceExclusive) {
    struct Case {
        Policy::TransportRebuildInput input;
        bool expected;
    };
    const Case cases[] = {
        {{true, 1.0, true, 0}, true},   {{true, 0.5, true, 1.0}, false}, {{true, 0.5, true, 1.01}, true},
        {{true, 0.99, true, 0}, false}, {{true, 0.5, false, 0}, true},   {{false, 9, false, 9}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Policy::shouldRebuildTransport(c.input), c.expected)
            << c.input.backgroundDwellSeconds << " " << c.input.secondsSinceLastInboundPacket;
    }
}

TEST(ClientResumePolicyTest, ResumeGenerationTokens) {
    Policy::ResumeGeneration generation;
    EXPECT_FALSE(generation.isCurrent(0));
    EXPECT_EQ(generation.next(), 1u);
    EXPECT_TRUE(generation.isCurrent(1));
    generation.invalidate();
    EXPECT_FALSE(generation.isCurrent(1));
    EXPECT_EQ(generation.next(), 3u);

    Policy::ResumeGeneration wrapping{UINT64_MAX};
    EXPECT_EQ(wrapping.next(), 0u);
    EXPECT_FALSE(wrapping.isCurrent(0));
}

TEST(ClientResumePolicyTest, TimesThatAreNotNumbersExceedNothing) {
    for (double bad : test::hostileDoubles) {
        SCOPED_TRACE(bad);
        const Action action = Policy::decideForegroundResume({true, bad, true, bad, false});
        EXPECT_EQ(action, bad > 25 ? Action::rebuildWithoutProbe : Action::reuseLiveSocket);
        EXPECT_EQ(Policy::shouldRebuildTransport({true, bad, true, bad}), bad >= 1);
    }
}

}  // namespace
}  // namespace client_resume_policy_test
}  // namespace orvane
