#include "platform/runtime/DeadlineList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

TEST(DeadlineListTest, TakesDueActionsByDeadlineThenInsertionOrder) {
    DeadlineList list;
    std::vector<std::string> ran;
    auto note = [&](std::string what) { return [&ran, what] { ran.push_back(what); }; };

    EXPECT_TRUE(list.add(30, note("30")).isEarliest);
    EXPECT_FALSE(list.add(40, note("40")).isEarliest);
    EXPECT_TRUE(list.add(10, note("10a")).isEarliest);
    EXPECT_FALSE(list.add(10, note("10b")).isEarliest);  // equal deadline: not earlier, runs after
    EXPECT_EQ(list.earliest(), 10u);

    for (auto& action : list.takeDue(30)) {
        action();
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"10a", "10b", "30"}));
    EXPECT_TRUE(list.takeDue(39).empty());
    EXPECT_EQ(list.earliest(), 40u);

    EXPECT_FALSE(list.add(UINT64_MAX, note("never")).isEarliest);
    EXPECT_EQ(list.takeAll().size(), 2u);
    EXPECT_TRUE(list.empty());
}

TEST(DeadlineListTest, RemovesOnlyPendingDeadlines) {
    DeadlineList list;
    int ran = 0;
    const auto first = list.add(10, [&] { ++ran; }).id;
    const auto second = list.add(20, [&] { ++ran; }).id;

    auto removed = list.remove(first);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(list.remove(first)) << "already withdrawn";
    EXPECT_FALSE(list.remove(DeadlineId{})) << "names no deadline";
    EXPECT_EQ(list.earliest(), 20u);

    for (auto& action : list.takeDue(20)) {
        action();
    }
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(list.remove(second)) << "already reached";
}

}  // namespace
}  // namespace orvane
