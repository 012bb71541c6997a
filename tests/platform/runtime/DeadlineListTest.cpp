#include "platform/runtime/DeadlineList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/VirtualRuntime.h"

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

// Told of a deadline, posts a note naming the tag, so that its place among
// the other actions shows on the queue.
class NotingTarget final : public DeadlineTarget {
  public:
    NotingTarget(std::shared_ptr<SerialQueue> queue, std::vector<std::string>& ran)
        : queue_(std::move(queue)), ran_(ran) {}
    void deadlineReached(uint64_t tag) override {
        queue_->async([this, tag] { ran_.push_back("target " + std::to_string(tag)); });
    }

  private:
    std::shared_ptr<SerialQueue> queue_;
    std::vector<std::string>& ran_;
};

// Every form of action ends in a task on a queue, so the order the tasks run
// in is the order the actions ran in.
TEST(DeadlineListTest, EveryFormRunsByDeadlineThenInsertionOrder) {
    VirtualRuntime runtime;
    auto queue = runtime.makeQueue("com.orvane.test.deadlines");
    std::vector<std::string> ran;
    auto note = [&](std::string what) { return [&ran, what] { ran.push_back(what); }; };
    auto target = std::make_shared<NotingTarget>(queue, ran);
    auto goneTarget = std::make_shared<NotingTarget>(queue, ran);

    DeadlineList list;
    list.add(20, DeadlineAction::reach(target, 3));
    list.add(10, DeadlineAction::post(queue, note("posted")));
    list.add(10, DeadlineAction::reach(goneTarget, 9));
    const auto withdrawn = list.add(10, DeadlineAction::reach(target, 7)).id;
    list.add(10, DeadlineAction::reach(target, 1));
    list.add(10, [&] { queue->async(note("action")); });
    {
        // Only the deadline holds this queue: it still runs the task.
        auto dropped = runtime.makeQueue("com.orvane.test.deadlines.dropped");
        list.add(10, DeadlineAction::post(dropped, note("posted to a dropped queue")));
    }
    goneTarget.reset();
    EXPECT_TRUE(list.remove(withdrawn));

    for (auto& action : list.takeDue(20)) {
        action();
    }
    runtime.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "target 1", "action", "posted to a dropped queue", "target 3"}));
}

}  // namespace
}  // namespace orvane
