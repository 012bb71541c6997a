#include "core/bridge/KorvellReplayWindow.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <vector>

namespace orvane {
namespace {

constexpr uint64_t maxSeq = std::numeric_limits<uint64_t>::max();

struct Step {
    uint64_t seq;
    bool accepted;
};

// Each step: canAccept answers as accept then does, and a refusal leaves the
// window as it was.
void run(KorvellReplayWindow& window, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE(step.seq);
        const KorvellReplayWindow before = window;
        EXPECT_EQ(window.canAccept(step.seq), step.accepted);
        EXPECT_EQ(window, before);
        EXPECT_EQ(window.accept(step.seq), step.accepted);
        if (!step.accepted) {
            EXPECT_EQ(window, before);
        }
    }
}

TEST(KorvellReplayWindowTest, AcceptsEachNumberOnceWithinSixtyFourOfTheHighest) {
    KorvellReplayWindow window;
    run(window, {{0, true}, {0, false}});

    window.reset();
    EXPECT_EQ(window, KorvellReplayWindow{});
    run(window, {{10, true}, {10, false}});
    for (uint64_t seq = 0; seq < 10; ++seq) run(window, {{seq, true}, {seq, false}});

    window.reset();
    run(window, {{100, true}, {36, false}, {37, true}, {37, false}});

    window.reset();
    run(window, {{100, true}, {300, true}});
    EXPECT_EQ(window.bitmap, 1u);
    EXPECT_EQ(window.highestSequence(), 300u);
    run(window, {{299, true}, {299, false}, {236, false}, {237, true}, {100, false}});

    window.reset();  // below the first number accepted, but within reach of it
    run(window, {{50, true}, {20, true}, {20, false}, {51, true}, {20, false}});
}

TEST(KorvellReplayWindowTest, HoldsAtTheEndsOfTheNumberRange) {
    KorvellReplayWindow window;
    run(window, {{maxSeq, true}, {maxSeq, false}, {maxSeq - 63, true}, {maxSeq - 64, false}, {0, false}});
    window.reset();
    run(window, {{0, true}, {maxSeq, true}, {0, false}, {maxSeq - 1, true}});
    EXPECT_EQ(window.bitmap, 0b11u);
}

// The window's promise, stated plainly: every number accepted at most once,
// and a number is refused only when seen or 64 or more below the highest.
class ReferenceWindow {
  public:
    bool accept(uint64_t seq) {
        const bool fresh = !seen_.contains(seq) && (seen_.empty() || seq > highest_ || highest_ - seq < 64);
        if (fresh) {
            seen_.insert(seq);
            highest_ = std::max(highest_, seq);
        }
        return fresh;
    }

  private:
    std::set<uint64_t> seen_;
    uint64_t highest_ = 0;
};

TEST(KorvellReplayWindowTest, AgreesWithAReferenceModelOverRandomSequences) {
    std::mt19937_64 random(20240522);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        KorvellReplayWindow window;
        ReferenceWindow reference;
        uint64_t cursor = round % 3 == 0 ? 0 : random() >> (random() % 64);
        for (int i = 0; i < 300; ++i) {
            // Mostly near the cursor, with repeats, small steps back, jumps of
            // 64 and more either way, and the two ends of the range.
            switch (random() % 10) {
                case 0: cursor += 64 + random() % 200; break;
                case 1: cursor -= std::min<uint64_t>(cursor, 64 + random() % 200); break;
                case 2: cursor = random() % 2 ? 0 : maxSeq - random() % 70; break;
                case 3: break;
                default: cursor += random() % 9 - 4; break;  // may wrap at the ends: that is wanted
            }
            const uint64_t seq = cursor;
            const KorvellReplayWindow before = window;
            const bool can = window.canAccept(seq);
            ASSERT_EQ(window, before);
            const bool expected = reference.accept(seq);
            ASSERT_EQ(can, expected) << "seq " << seq;
            ASSERT_EQ(window.accept(seq), expected) << "seq " << seq;
        }
    }
}

}  // namespace
}  // namespace orvane
