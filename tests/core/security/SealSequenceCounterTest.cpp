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

}  // namespace
}  // namespace orvane
