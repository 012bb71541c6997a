#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/VirtualRuntime.h"
#include "platform/runtime/WaitableValue.h"
#include "tests/platform/runtime/support/VirtualTimeTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

using VirtualBlockingQueueTest = VirtualTimeTest;

TEST_F(VirtualBlockingQueueTest, SleepingTaskReturnsExactlyWhenVirtualTimePassesItsDurationAndHoldsItsQueue) {
    auto jobs = runtime.makeBlockingQueue("jobs", QualityOfService::utility);
    auto other = runtime.makeQueue("other");
    jobs->async([&] {
        record("settle");
        EXPECT_TRUE(jobs->sleepFor(290ms));
        record("settled");
    });
    jobs->async([&] { record("next job"); });
    other->asyncAfter(100ms, [&] { record("other queue"); });

    runtime.advance(289ms);
    EXPECT_EQ(events, (std::vector<Event>{{"settle", 0}, {"other queue", 100}}));
    runtime.advance(1ms);
    EXPECT_EQ(events, (std::vector<Event>{{"settle", 0}, {"other queue", 100}, {"settled", 290}, {"next job", 290}}));

    // An idle blocking queue takes a sync from the driver like any queue.
    EXPECT_EQ(jobs->sync([&] {
        EXPECT_TRUE(jobs->isCurrent());
        return events.size();
    }),
              4u);
}

// Blocking-queue tasks keep the place their post gave them in the one order:
// the same order ordinary queues would give, with the sleeper's wake-up
// behind the deadlines set before its own.
TEST_F(VirtualBlockingQueueTest, OrderWithOtherQueuesAndTimersIsDeterministic) {
    auto jobs = runtime.makeBlockingQueue("jobs");
    auto a = runtime.makeQueue("a");
    auto timer = runtime.makeTimer(a);
    timer->setHandler([&] { record("tick"); });
    jobs->async([&] {
        record("j1");
        a->async([&] { record("a2"); });
    });
    a->async([&] { record("a1"); });
    jobs->async([&] {
        record("j2");
        EXPECT_TRUE(jobs->sleepFor(10ms));
        record("j2 woke");
    });
    a->async([&] { record("a3"); });
    timer->schedule(10ms);
    a->asyncAfter(10ms, [&] { record("a after 10"); });

    runtime.advance(1s);
    EXPECT_EQ(
        events,
        (std::vector<Event>{
            {"j1", 0}, {"a1", 0}, {"j2", 0}, {"a3", 0}, {"a2", 0}, {"tick", 10}, {"a after 10", 10}, {"j2 woke", 10}}));
}

// A sync with a time limit: post the work, wait for its result with a deadline.
TEST_F(VirtualBlockingQueueTest, WaitsForAValueFromAnotherQueueUntilItsDeadline) {
    auto jobs = runtime.makeBlockingQueue("jobs");
    auto engine = runtime.makeQueue("engine");
    jobs->async([&] {
        auto quick = std::make_shared<WaitableValue<int>>(runtime);
        engine->asyncAfter(50ms, [quick] { quick->deliver(7); });
        const auto answer = quick->waitFor(100ms);
        record(answer ? "answer " + std::to_string(*answer) : "no answer");

        auto slow = std::make_shared<WaitableValue<int>>(runtime);
        engine->asyncAfter(300ms, [&, slow] { record(slow->deliver(9) ? "late answer kept" : "late answer dropped"); });
        const auto missed = slow->waitUntil(runtime.clock().monotonicNow() + 200ms);
        record(!missed && missed.error() == WaitResult::timedOut ? "timed out" : "unexpected");
    });
    runtime.advance(1s);
    EXPECT_EQ(events, (std::vector<Event>{{"answer 7", 50}, {"timed out", 250}, {"late answer kept", 350}}));
}

TEST_F(VirtualBlockingQueueTest, ADroppedQueueStillRunsItsPendingWork) {
    {
        auto dropped = runtime.makeBlockingQueue("dropped");
        dropped->async([&, raw = dropped.get()] {
            EXPECT_TRUE(raw->sleepFor(10ms));
            record("slept");
        });
        dropped->asyncAfter(5ms, [&] { record("later"); });
    }
    runtime.advance(20ms);
    EXPECT_EQ(events, (std::vector<Event>{{"slept", 10}, {"later", 10}}));
}

TEST(VirtualBlockingQueueShutdownTest, DestroyingTheRuntimeEndsASleepAndDropsTheQueuesOtherTasks) {
    auto token = std::make_shared<int>(0);
    bool sleptFully = true;
    bool laterRan = false;
    std::shared_ptr<BlockingQueue> jobs;
    {
        VirtualRuntime runtime;
        jobs = runtime.makeBlockingQueue("jobs");
        jobs->async([&] { sleptFully = jobs->sleepFor(600s); });
        jobs->async([&laterRan, token] { laterRan = true; });
        runtime.advance(1s);
    }
    EXPECT_FALSE(sleptFully);
    EXPECT_FALSE(laterRan);
    EXPECT_EQ(token.use_count(), 1);  // the dropped task released its captures
}

TEST(VirtualBlockingQueueMisuseTest, SleepingOutsideTheQueuesTasksAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            VirtualRuntime runtime;
            auto jobs = runtime.makeBlockingQueue("jobs");
            runtime.makeQueue("ordinary")->async([&] { (void)jobs->sleepFor(1ms); });
            runtime.runUntilIdle();
        },
        "sleepFor\\(\\) on blocking queue 'jobs' from outside its tasks");
    EXPECT_DEATH(
        {
            VirtualRuntime runtime;
            auto jobs = runtime.makeBlockingQueue("jobs");
            auto ordinary = runtime.makeQueue("ordinary");
            jobs->async([&] { ordinary->sync([&] { (void)jobs->sleepFor(1ms); }); });
            runtime.runUntilIdle();
        },
        "waited inside a task of an ordinary queue");
}

}  // namespace
}  // namespace orvane
