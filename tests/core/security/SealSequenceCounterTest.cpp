#include "core/security/SealSequenceCounter.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(SealSequenceCounterTest, StartsAtOneAndCounts) {
    SealSequenceCounter counter;
    EXPECT_EQ(counter.next(), 1u);
    EXPECT_EQ(counter.next(), 2u);
    EXPECT_EQ(counter.lastUsed(), 2u);
    EXPECT_FALSE(counter.isExhausted());
}

TEST(SealSequenceCounterTest, RefusesToWrapAtTheTop) {
    SealSequenceCounter counter(SealSequenceCounter::lastUsable - 1);
    EXPECT_EQ(counter.next(), SealSequenceCounter::lastUsable);
    EXPECT_TRUE(counter.isExhausted());
    // Never 0 or 1 again under the same key, however often it is asked.
    EXPECT_EQ(counter.next(), std::nullopt);
    EXPECT_EQ(counter.next(), std::nullopt);
    EXPECT_EQ(counter.lastUsed(), SealSequenceCounter::lastUsable);
}

TEST(SealSequenceCounterTest, ABlockIsTakenWholeOrNotAtAll) {
    SealSequenceCounter counter(SealSequenceCounter::lastUsable - 12);
    EXPECT_EQ(counter.nextBlock(0), std::nullopt);
    EXPECT_EQ(counter.nextBlock(10), SealSequenceCounter::lastUsable - 11);
    EXPECT_EQ(counter.nextBlock(3), std::nullopt);  // only 2 remain
    EXPECT_EQ(counter.lastUsed(), SealSequenceCounter::lastUsable - 2);
    EXPECT_EQ(counter.nextBlock(2), SealSequenceCounter::lastUsable - 1);
    EXPECT_TRUE(counter.isExhausted());
}

}  // namespace
}  // namespace orvane
