#include "platform/runtime/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/runtime/support/VirtualTimeTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

using VirtualRuntimeTest = VirtualTimeTest;

TEST_F(VirtualRuntimeTest, LongTimersFireInDeadlineOrderAcrossQueuesWithoutRealWaiting) {
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    auto c = runtime.makeQueue("c", QualityOfService::utility);
    auto graceA = runtime.makeTimer(a);
    auto graceC = runtime.makeTimer(c);
    auto early = runtime.makeTimer(b);
    graceA->setHandler([&] { record("a"); });
    graceC->setHandler([&] { record("c"); });
    early->setHandler([&] { record("b"); });
    graceA->schedule(600s);
    early->schedule(300s);
    graceC->schedule(600s);  // same deadline as graceA, scheduled later
    c->asyncAfter(450s, [&] { record("c-after"); });

    const auto realStart = std::chrono::steady_clock::now();
    runtime.advance(600s - 1ms);
    EXPECT_EQ(events, (std::vector<Event>{{"b", 300'000}, {"c-after", 450'000}}));
    runtime.advance(1ms);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 1s);

    EXPECT_EQ(events, (std::vector<Event>{{"b", 300'000}, {"c-after", 450'000}, {"a", 600'000}, {"c", 600'000}}));
    EXPECT_EQ(runtime.clock().monotonicNs() - start, 600'000'000'000u);
}

TEST_F(VirtualRuntimeTest, RunUntilIdleRunsTasksInPostOrderIncludingTasksPostedMeanwhile) {
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    a->async([&] {
        record("a1");
        b->async([&] { record("b2"); });
        a->async([&] { record("a3"); });
    });
    b->async([&] { record("b1"); });
    a->asyncAfter(0ms, [&] { record("a-now"); });
    a->asyncAfter(1ms, [&] { record("a-later"); });

    EXPECT_EQ(runtime.runUntilIdle(), 5u);
    std::vector<std::string> order;
    for (const auto& event : events) {
        order.push_back(event.what);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a-now", "b2", "a3"}));
    EXPECT_EQ(runtime.runUntilIdle(), 0u);
}

TEST_F(VirtualRuntimeTest, AsyncAfterRunsByDeadlineThenCallOrder) {
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    a->asyncAfter(20ms, [&] { record("a20"); });
    b->asyncAfter(10ms, [&] { record("b10"); });
    b->asyncAfter(20ms, [&] { record("b20"); });
    a->asyncAfter(-5ms, [&] { record("a-negative"); });
    a->asyncAfter(10ms, [&] {
        record("a10");
        a->asyncAfter(5ms, [&] { record("a15"); });
        b->asyncAfter(0ms, [&] { record("b10-nested"); });
    });

    runtime.advance(1s);
    EXPECT_EQ(
        events,
        (std::vector<Event>{
            {"a-negative", 0}, {"b10", 10}, {"a10", 10}, {"b10-nested", 10}, {"a15", 15}, {"a20", 20}, {"b20", 20}}));
}

TEST_F(VirtualRuntimeTest, CancelledTimerNeverFires) {
    auto a = runtime.makeQueue("a");
    auto timer = runtime.makeTimer(a);
    timer->setHandler([&] { record("fired"); });
    timer->schedule(10ms, 10ms);
    runtime.advance(5ms);
    timer->cancel();
    timer->schedule(1ms);  // ignored: cancel is final
    runtime.advance(1s);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(timer->isCancelled());
}

// The fire is already waiting on queue a when a task of queue b, due at the
// same instant and set up first, cancels the timer: the fire must be dropped.
TEST_F(VirtualRuntimeTest, CancelFromAnotherQueueWinsOverADueFire) {
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    auto timer = runtime.makeTimer(a);
    b->asyncAfter(100ms, [&] {
        record("cancel");
        timer->cancel();
    });
    timer->setHandler([&] { record("fired"); });
    timer->schedule(100ms);
    runtime.advance(1s);
    EXPECT_EQ(events, (std::vector<Event>{{"cancel", 100}}));
}

TEST_F(VirtualRuntimeTest, RescheduleDropsAFireAlreadyWaitingOnTheQueue) {
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    auto timer = runtime.makeTimer(a);
    b->asyncAfter(100ms, [&] { timer->schedule(50ms); });
    timer->setHandler([&] { record("fired"); });
    timer->schedule(100ms);
    runtime.advance(1s);
    EXPECT_EQ(events, (std::vector<Event>{{"fired", 150}}));
}

TEST_F(VirtualRuntimeTest, RepeatingTimerFiresOnItsGridAndCanCancelItselfFromItsHandler) {
    auto a = runtime.makeQueue("a");
    auto timer = runtime.makeTimer(a);
    int fires = 0;
    timer->setHandler([&, weak = std::weak_ptr<TimerSource>(timer)] {
        record("tick");
        EXPECT_TRUE(a->isCurrent());
        if (++fires == 3) {
            weak.lock()->cancel();
        }
    });
    timer->schedule(15ms, 15ms, 3ms);
    runtime.advance(1s);
    EXPECT_EQ(events, (std::vector<Event>{{"tick", 15}, {"tick", 30}, {"tick", 45}}));
}

TEST_F(VirtualRuntimeTest, HandlerReschedulesItsOwnTimer) {
    auto a = runtime.makeQueue("a");
    auto timer = runtime.makeTimer(a);
    std::chrono::milliseconds backoff = 100ms;
    timer->setHandler([&, weak = std::weak_ptr<TimerSource>(timer)] {
        record("retry");
        backoff *= 2;
        weak.lock()->schedule(backoff);
    });
    timer->schedule(backoff);
    runtime.advance(1500ms);
    EXPECT_EQ(events, (std::vector<Event>{{"retry", 100}, {"retry", 300}, {"retry", 700}, {"retry", 1500}}));
}

TEST_F(VirtualRuntimeTest, DroppedTimerStopsFiring) {
    auto a = runtime.makeQueue("a");
    auto timer = runtime.makeTimer(a);
    timer->setHandler([&] { record("tick"); });
    timer->schedule(10ms, 10ms);
    runtime.advance(25ms);
    timer.reset();
    runtime.advance(1s);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(VirtualRuntimeTest, SyncOntoTheCurrentQueueRunsInline) {
    auto a = runtime.makeQueue("a");
    bool ran = false;
    a->async([&] {
        a->sync([&] {
            EXPECT_TRUE(a->isCurrent());
            ran = true;
        });
        EXPECT_TRUE(ran);
    });
    runtime.runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST_F(VirtualRuntimeTest, SyncFromOutsideRunsTheQueuesEarlierWorkFirstAndReturnsAValue) {
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    int counter = 0;
    a->async([&] { ++counter; });
    b->async([&] { record("b"); });
    a->async([&] { ++counter; });

    const int seen = a->sync([&] {
        EXPECT_TRUE(a->isCurrent());
        EXPECT_FALSE(b->isCurrent());
        return counter;
    });
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(events.empty());  // b's work is not run by a sync onto a
    EXPECT_FALSE(a->isCurrent());
    runtime.runUntilIdle();
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(VirtualRuntimeTest, SyncFromATaskOfAnotherQueueKeepsBothCurrent) {
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    a->async([&] {
        b->sync([&] {
            EXPECT_TRUE(a->isCurrent());
            EXPECT_TRUE(b->isCurrent());
            a->sync([&] { record("nested"); });  // inline: a is held by this thread
        });
    });
    runtime.runUntilIdle();
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(VirtualRuntimeTest, WallClockMovesWithVirtualTimeAndCanBePlaced) {
    const int64_t wall = runtime.clock().wallMs();
    EXPECT_EQ(wall, VirtualClock::defaultStartWallMs);
    runtime.advance(2500ms);
    EXPECT_EQ(runtime.clock().wallMs(), wall + 2500);
    EXPECT_DOUBLE_EQ(runtime.clock().uptimeSeconds(), 1002.5);
    runtime.setWallMs(86'400'000);
    runtime.advance(1s);
    EXPECT_EQ(runtime.clock().wallMs(), 86'401'000);
    EXPECT_EQ(runtime.clock().now(), std::chrono::system_clock::time_point(86'401'000ms));
}

TEST_F(VirtualRuntimeTest, TasksPostedAfterTheRuntimeIsGoneAreDropped) {
    std::shared_ptr<SerialQueue> survivor;
    auto counter = std::make_shared<int>(0);
    {
        VirtualRuntime shortLived;
        survivor = shortLived.makeQueue("survivor");
        survivor->async([counter] { ++*counter; });
    }
    survivor->async([counter] { ++*counter; });
    EXPECT_EQ(*counter, 0);
    EXPECT_EQ(counter.use_count(), 1);  // discarded tasks released their captures
}

TEST_F(VirtualRuntimeTest, SyncFromAnotherThreadRunsWhileTheDriverIsIdle) {
    auto a = runtime.makeQueue("a");
    int value = 0;
    a->async([&] { value = 41; });
    int seen = 0;
    std::thread other([&] { seen = a->sync([&] { return ++value; }); });
    other.join();
    EXPECT_EQ(seen, 42);
}

// A pacer written as a runtime thread: it sends one queued frame every 10 ms
// and otherwise waits on its signal. Virtual time drives it exactly.
class VirtualPacerTest : public VirtualRuntimeTest {
  protected:
    void startPacer() {
        pacer = runtime.startThread("Orvane.TestPacer", [this] {
            MonotonicTime nextSend;
            while (true) {
                std::optional<MonotonicTime> wakeAt;
                {
                    std::lock_guard lock(mutex);
                    if (stopped) {
                        return;
                    }
                    const MonotonicTime now = runtime.clock().monotonicNow();
                    if (!frames.empty() && now >= nextSend) {
                        record(frames.front());
                        frames.pop_front();
                        nextSend = now + 10ms;
                    }
                    if (!frames.empty()) {
                        wakeAt = std::max(nextSend, now);
                    }
                }
                const WaitResult woke = wakeAt ? signal->waitUntil(*wakeAt) : signal->wait();
                if (woke == WaitResult::stopped) {
                    return;
                }
            }
        });
    }
    void enqueue(std::vector<std::string> more) {
        {
            std::lock_guard lock(mutex);
            frames.insert(frames.end(), more.begin(), more.end());
        }
        signal->notify();
    }
    void stopPacer() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        signal->notify();
        pacer->join();
    }

    std::shared_ptr<ThreadSignal> signal = runtime.makeSignal();
    std::mutex mutex;
    std::deque<std::string> frames;
    bool stopped = false;
    std::unique_ptr<RuntimeThread> pacer;
};

TEST_F(VirtualPacerTest, PacerThreadRunsOnVirtualTime) {
    auto producer = runtime.makeQueue("producer");
    startPacer();
    producer->asyncAfter(5ms, [&] { enqueue({"f1", "f2", "f3"}); });
    producer->asyncAfter(18ms, [&] { enqueue({"f4"}); });
    runtime.advance(100ms);
    EXPECT_EQ(events, (std::vector<Event>{{"f1", 5}, {"f2", 15}, {"f3", 25}, {"f4", 35}}));
    stopPacer();
    EXPECT_EQ(pacer->name(), "Orvane.TestPacer");
}

TEST_F(VirtualPacerTest, ThreadStartedFromATaskRunsInSequenceOrder) {
    auto queue = runtime.makeQueue("q");
    queue->async([&] {
        record("task1");
        startPacer();
        enqueue({"frame"});
        queue->async([&] { record("task2"); });
    });
    runtime.runUntilIdle();
    EXPECT_EQ(events, (std::vector<Event>{{"task1", 0}, {"frame", 0}, {"task2", 0}}));
    stopPacer();
}

TEST_F(VirtualRuntimeTest, SignalWaitEndsByNotifyOrByVirtualDeadline) {
    auto signal = runtime.makeSignal();
    auto queue = runtime.makeQueue("q");
    auto thread = runtime.startThread("waiter", [&] {
        record(signal->waitFor(50ms) == WaitResult::notified ? "notified" : "timed out");
        record(signal->waitFor(50ms) == WaitResult::notified ? "notified" : "timed out");
    });
    queue->asyncAfter(20ms, [&] { signal->notify(); });
    runtime.advance(1s);
    thread->join();
    EXPECT_EQ(events, (std::vector<Event>{{"notified", 20}, {"timed out", 70}}));
}

TEST_F(VirtualRuntimeTest, APreciseWaitJumpsToItsInstant) {
    auto signal = runtime.makeSignal();
    const MonotonicTime start = runtime.clock().monotonicNow();
    auto thread = runtime.startThread(
        "waiter", [&] { record(signal->waitPreciselyUntil(start + 7ms) == WaitResult::timedOut ? "due" : "woken"); });
    runtime.advance(1s);
    thread->join();
    EXPECT_EQ(events, (std::vector<Event>{{"due", 7}}));
}

TEST(VirtualRuntimeShutdownTest, DestroyingTheRuntimeEndsAWaitingThreadsWaitSoItsBodyReturns) {
    bool unwound = false;
    std::unique_ptr<RuntimeThread> thread;
    {
        VirtualRuntime runtime;
        auto signal = runtime.makeSignal();
        thread = runtime.startThread("forever", [&unwound, signal] {
            struct MarkUnwound {
                bool& flag;
                ~MarkUnwound() { flag = true; }
            } mark{unwound};
            if (signal->wait() == WaitResult::stopped) {
                return;
            }
            ADD_FAILURE() << "the wait must end with stopped";
        });
        runtime.runUntilIdle();
        EXPECT_FALSE(unwound);
    }
    EXPECT_TRUE(unwound);
    thread->join();
}

TEST(VirtualRuntimeMisuseTest, WaitingFromAQueueTaskOrDrivingFromInsideAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            VirtualRuntime runtime;
            auto signal = runtime.makeSignal();
            runtime.makeQueue("q")->async([&] { (void)signal->waitFor(1ms); });
            runtime.runUntilIdle();
        },
        "only threads started by this VirtualRuntime may wait");
    EXPECT_DEATH(
        {
            VirtualRuntime runtime;
            runtime.makeQueue("q")->async([&] { runtime.advance(1s); });
            runtime.runUntilIdle();
        },
        "called from inside the runtime's own work");
}

}  // namespace
}  // namespace orvane
