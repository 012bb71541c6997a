#include "core/security/BoundedNonceSet.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(BoundedNonceSetTest, EvictsTheOldestWhenFull) {
    BoundedNonceSet set(2);
    EXPECT_TRUE(set.insert("x"));
    EXPECT_TRUE(set.insert("y"));
    EXPECT_FALSE(set.insert("y"));
    EXPECT_TRUE(set.insert("z"));
    EXPECT_FALSE(set.contains("x"));
    EXPECT_TRUE(set.insert("x"));  // forgotten, so accepted again; evicts y
    EXPECT_FALSE(set.contains("y"));
    EXPECT_TRUE(set.contains("z"));
    EXPECT_TRUE(set.contains("x"));
    EXPECT_EQ(set.count(), 2u);
}

TEST(BoundedNonceSetTest, KeepsTheLastCapacityInsertionsOverManyCompactions) {
    BoundedNonceSet set(512);
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(set.insert(std::to_string(i)));
    EXPECT_EQ(set.count(), 512u);
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(set.contains(std::to_string(i)), i >= 5000 - 512) << i;
    EXPECT_FALSE(set.insert("4999"));
}

TEST(BoundedNonceSetTest, ZeroOrNegativeCapacityRemembersNothing) {
    for (int capacity : {0, -5}) {
        BoundedNonceSet set(capacity);
        EXPECT_TRUE(set.insert("a"));
        EXPECT_TRUE(set.insert("a"));
        EXPECT_EQ(set.count(), 0u);
    }
}

}  // namespace
}  // namespace orvane
