#include "core/security/UDPReplayWindow.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

struct Step {
    uint32_t sequence;
    bool accepted;
};

// Feeds the steps in order; a rejected step must leave the window unchanged.
void run(UDPReplayWindow& window, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        const UDPReplayWindow before = window;
        EXPECT_EQ(window.accept(step.sequence), step.accepted) << "sequence " << step.sequence;
        if (!step.accepted) {
            EXPECT_EQ(window, before) << "rejecting " << step.sequence << " changed the window";
        }
    }
}

TEST(UDPReplayWindowTest, SlidesOverSixtyFourNumbers) {
    UDPReplayWindow window;
    run(window, {
                    {1000, true},
                    {1000, false},  // repeat of the highest
                    {999, true},
                    {999, false},
                    {937, true},    // 63 behind: last slot of the window
                    {936, false},   // 64 behind
                    {1064, true},   // moves the window by 64
                    {1000, false},  // now 64 behind
                    {1001, true},   // 63 behind, never seen
                    {1063, true},
                    {1064, false},
                });
    EXPECT_EQ(window.highestSequence, 1064u);
}

TEST(UDPReplayWindowTest, WorksAcrossWrapAround) {
    UDPReplayWindow window;
    run(window, {{4294967295u, true}, {0, true}, {4294967295u, false}, {4294967294u, true}, {1, true}});
    EXPECT_EQ(window.highestSequence, 1u);
    EXPECT_EQ(window.bitmap, 0b1111u);
}

TEST(UDPReplayWindowTest, AJumpOfMoreThanSixtyThreeClearsTheHistory) {
    UDPReplayWindow window;
    run(window, {{100, true}, {90, true}, {200, true}});
    EXPECT_EQ(window.bitmap, 1u);
    EXPECT_EQ(window.highestSequence, 200u);
    for (uint32_t sequence = 137; sequence < 200; ++sequence) {
        EXPECT_TRUE(window.accept(sequence)) << sequence;
        EXPECT_FALSE(window.accept(sequence)) << sequence;
    }
    run(window, {{136, false}, {100, false}, {200, false}});
    EXPECT_EQ(window.bitmap, ~uint64_t{0});
}

TEST(UDPReplayWindowTest, AJumpOfExactlySixtyThreeKeepsTheOldHighest) {
    UDPReplayWindow window;
    run(window, {{100, true}, {163, true}, {100, false}, {101, true}, {99, false}});
    UDPReplayWindow jumped;
    run(jumped, {{100, true}, {164, true}, {100, false}, {101, true}});
}

TEST(UDPReplayWindowTest, HalfTheNumberSpaceAheadCountsAsOld) {
    UDPReplayWindow window;
    run(window, {{0, true}, {0x80000000u, false}, {0x7FFFFFFFu, true}, {0xFFFFFFFFu, false}});
    UDPReplayWindow fresh;
    EXPECT_EQ(fresh, (UDPReplayWindow{.initialized = false, .highestSequence = 0, .bitmap = 0}));
    EXPECT_TRUE(fresh.accept(0x80000000u));  // the first number is taken as it is
}

}  // namespace
}  // namespace orvane
