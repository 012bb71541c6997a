#include "platform/runtime/ThreadRuntime.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/WaitableValue.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A count that tests wait on instead of sleeping.
class Counter {
  public:
    void add(int n = 1) {
        std::lock_guard lock(mutex_);
        value_ += n;
        changed_.notify_all();
    }
    int value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    bool waitForAtLeast(int target, std::chrono::milliseconds timeout = 5s) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return value_ >= target; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int value_ = 0;
};

// Holds a queue busy until opened.
class Gate {
  public:
    void block(SerialQueue& queue) {
        queue.async([this] {
            entered_.add();
            open_.waitForAtLeast(1, 10s);
        });
        entered_.waitForAtLeast(1);
    }
    void open() { open_.add(); }

  private:
    Counter entered_;
    Counter open_;
};

TEST(ThreadRuntimeTest, TasksOfOneQueueNeverOverlapAndKeepEachPostersOrder) {
    ThreadRuntime runtime;
    auto queue = runtime.makeQueue("com.orvane.test.serial");
    constexpr int posters = 4;
    constexpr int tasksEach = 2000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> lastSeen(posters, -1);  // only touched on the queue
    bool outOfOrder = false;

    std::vector<std::thread> threads;
    for (int poster = 0; poster < posters; ++poster) {
        threads.emplace_back([&, poster] {
            for (int i = 0; i < tasksEach; ++i) {
                auto task = [&, poster, i] {
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    outOfOrder = outOfOrder || lastSeen[poster] != i - 1;
                    lastSeen[poster] = i;
                    inside.fetch_sub(1);
                };
                if (i % 100 == 0) {
                    queue->sync(task);
                } else {
                    queue->async(task);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto seen = queue->sync([&] { return lastSeen; });
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(outOfOrder);
    EXPECT_EQ(seen, std::vector<int>(posters, tasksEach - 1));
}

TEST(ThreadRuntimeTest, SyncOntoTheCurrentQueueRunsInlineAndNestedSyncsKeepCallersCurrent) {
    ThreadRuntime runtime;
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    EXPECT_FALSE(a->isCurrent());
    const int result = a->sync([&] {
        EXPECT_TRUE(a->isCurrent());
        EXPECT_FALSE(b->isCurrent());
        return b->sync([&] {
            EXPECT_TRUE(b->isCurrent());
            EXPECT_TRUE(a->isCurrent());        // this thread still holds a
            return a->sync([&] { return 7; });  // inline, no deadlock
        });
    });
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(a->isCurrent());
}

TEST(ThreadRuntimeTest, SyncWaitsForEarlierTasksOfTheQueue) {
    ThreadRuntime runtime;
    auto queue = runtime.makeQueue("q");
    Gate gate;
    gate.block(*queue);
    int value = 0;
    queue->async([&] { value = 1; });
    std::thread opener([&] { gate.open(); });
    EXPECT_EQ(queue->sync([&] { return value; }), 1);
    opener.join();
}

// One queue, so that the order seen is the order the deadlines were reached
// in: tasks of two queues made ready by one late wake-up of the deadline
// thread could run in either order.
TEST(ThreadRuntimeTest, AsyncAfterRunsInDeadlineOrder) {
    ThreadRuntime runtime;
    auto queue = runtime.makeQueue("q");
    std::mutex mutex;
    std::vector<int> order;
    Counter done;
    auto note = [&](int what) {
        return [&, what] {
            std::lock_guard lock(mutex);
            order.push_back(what);
            done.add();
        };
    };
    // Deadlines are taken when asyncAfter is called, so the calls must all
    // happen within the smallest gap for the expected order to be the
    // deadline order; a machine too loaded for that proves nothing here.
    const auto before = std::chrono::steady_clock::now();
    queue->asyncAfter(300ms, note(30));
    queue->asyncAfter(100ms, note(10));
    queue->asyncAfter(200ms, note(20));
    queue->asyncAfter(0ms, note(0));
    const bool postedWithinAGap = std::chrono::steady_clock::now() - before < 100ms;
    ASSERT_TRUE(done.waitForAtLeast(4));
    if (!postedWithinAGap) GTEST_SKIP() << "posting took longer than the gap between deadlines";
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 10, 20, 30}));
}

TEST(ThreadRuntimeTest, RepeatingTimerFiresOnItsQueueUntilCancelled) {
    ThreadRuntime runtime;
    auto queue = runtime.makeQueue("timer");
    auto timer = runtime.makeTimer(queue);
    Counter fires;
    std::atomic<bool> offQueue{false};
    timer->setHandler([&] {
        offQueue = offQueue || !queue->isCurrent();
        fires.add();
    });
    timer->schedule(1ms, 1ms, 0ms);
    ASSERT_TRUE(fires.waitForAtLeast(5));
    timer->cancel();
    const int afterCancel = queue->sync([&] { return fires.value(); });
    Counter probe;
    queue->asyncAfter(5ms, [&] { probe.add(); });
    ASSERT_TRUE(probe.waitForAtLeast(1));
    EXPECT_EQ(queue->sync([&] { return fires.value(); }), afterCancel);
    EXPECT_FALSE(offQueue);
}

TEST(ThreadRuntimeTest, RescheduleReplacesAFarDeadline) {
    ThreadRuntime runtime;
    auto queue = runtime.makeQueue("timer");
    auto timer = runtime.makeTimer(queue);
    Counter fires;
    timer->setHandler([&] { fires.add(); });
    timer->schedule(1h);
    timer->schedule(1ms);
    ASSERT_TRUE(fires.waitForAtLeast(1));
    Counter probe;
    queue->asyncAfter(5ms, [&] { probe.add(); });
    ASSERT_TRUE(probe.waitForAtLeast(1));
    EXPECT_EQ(fires.value(), 1);
}

// The fire is made to wait on queue a behind a gate, then the timer is
// cancelled from queue b: it must never run.
TEST(ThreadRuntimeTest, CancelFromAnotherQueueWinsOverAFireWaitingOnTheQueue) {
    ThreadRuntime runtime;
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    auto c = runtime.makeQueue("c");
    Gate gate;
    gate.block(*a);
    auto timer = runtime.makeTimer(a);
    std::atomic<int> fires{0};
    timer->setHandler([&] { ++fires; });
    timer->schedule(0ms);
    // Deadlines are reached in (deadline, order) order, so once this later
    // probe has fired, the timer's fire has been posted to a.
    auto probe = runtime.makeTimer(c);
    Counter probed;
    probe->setHandler([&] { probed.add(); });
    probe->schedule(0ms);
    ASSERT_TRUE(probed.waitForAtLeast(1));

    b->sync([&] { timer->cancel(); });
    gate.open();
    a->sync([] {});
    EXPECT_EQ(fires.load(), 0);
}

TEST(ThreadRuntimeTest, CancelFromAnotherQueueUnderStressStopsAllLaterFires) {
    ThreadRuntime runtime;
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    const auto stopAt = std::chrono::steady_clock::now() + 1500ms;
    int rounds = 0;
    for (; rounds < 300 && std::chrono::steady_clock::now() < stopAt; ++rounds) {
        auto timer = runtime.makeTimer(a);
        std::atomic<int> fires{0};
        timer->setHandler([&] { ++fires; });
        const bool repeating = rounds % 2 == 0;
        timer->schedule(std::chrono::microseconds(rounds % 7 * 20),
                        repeating ? std::optional<std::chrono::nanoseconds>(50us) : std::nullopt);
        Counter cancelled;
        int firesWhenCancelled = 0;
        b->asyncAfter(std::chrono::microseconds(rounds % 5 * 30), [&] {
            timer->cancel();
            firesWhenCancelled = fires.load();
            cancelled.add();
        });
        ASSERT_TRUE(cancelled.waitForAtLeast(1));
        // At most a handler that had already passed its check completes.
        const int flushed = a->sync([&] { return fires.load(); });
        EXPECT_LE(flushed, firesWhenCancelled + 1);
        Counter later;
        a->asyncAfter(200us, [&] { later.add(); });
        ASSERT_TRUE(later.waitForAtLeast(1));
        EXPECT_EQ(a->sync([&] { return fires.load(); }), flushed);
        if (!repeating) {
            EXPECT_LE(flushed, 1);
        }
    }
    EXPECT_GE(rounds, 10);
}

TEST(ThreadRuntimeTest, ADroppedQueueStillRunsItsPendingWork) {
    ThreadRuntime runtime;
    Counter ran;
    {
        auto queue = runtime.makeQueue("dropped");
        queue->async([&] { ran.add(); });
        queue->asyncAfter(2ms, [&] { ran.add(); });
    }
    EXPECT_TRUE(ran.waitForAtLeast(2));
    auto next = runtime.makeQueue("next");  // joins the finished thread
    EXPECT_EQ(next->sync([] { return 1; }), 1);
}

TEST(ThreadRuntimeTest, DestructionDropsPendingWorkAndReleasesItsCaptures) {
    auto farToken = std::make_shared<int>(0);
    auto queuedToken = std::make_shared<int>(0);
    std::shared_ptr<SerialQueue> survivor;
    std::shared_ptr<TimerSource> timer;
    {
        ThreadRuntime runtime;
        survivor = runtime.makeQueue("survivor");
        survivor->asyncAfter(1h, [farToken] { ++*farToken; });
        timer = runtime.makeTimer(survivor);
        timer->setHandler([farToken] { ++*farToken; });
        timer->schedule(1h);
        Gate gate;
        gate.block(*survivor);
        survivor->async([queuedToken] { ++*queuedToken; });  // runs or is discarded
        gate.open();
    }
    survivor->async([queuedToken] { *queuedToken += 100; });  // dropped: the runtime is gone
    timer->schedule(0ms);
    EXPECT_EQ(*farToken, 0);
    EXPECT_LE(*queuedToken, 1);
    timer.reset();
    EXPECT_EQ(farToken.use_count(), 1);
    EXPECT_EQ(queuedToken.use_count(), 1);
}

TEST(ThreadRuntimeTest, NamedThreadWaitsOnItsSignalUntilNotifiedOrTimedOut) {
    ThreadRuntime runtime;
    auto signal = runtime.makeSignal();
    EXPECT_EQ(signal->waitFor(1ms), WaitResult::timedOut);
    signal->notify();  // sticky: the next wait returns at once
    EXPECT_EQ(signal->waitUntil(runtime.clock().monotonicNow() + 60s), WaitResult::notified);

    std::mutex mutex;
    bool stopped = false;
    int woken = 0;
    std::string name;
    auto thread = runtime.startThread("Orvane.TestPacer", [&] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        while (true) {
            {
                std::lock_guard lock(mutex);
                if (stopped) {
                    return;
                }
                ++woken;
            }
            if (signal->wait() == WaitResult::stopped) {
                return;
            }
        }
    });
    EXPECT_EQ(thread->name(), "Orvane.TestPacer");
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    signal->notify();
    thread->join();
    EXPECT_EQ(name, "TestPacer");
    EXPECT_LE(woken, 1);
}

TEST(ThreadRuntimeTest, APreciseWaitReturnsAtItsInstantOrEarlierWhenNotified) {
    ThreadRuntime runtime;
    auto signal = runtime.makeSignal();
    const Clock& clock = runtime.clock();
    // Through both stretches: sleeping, then yielding.
    const MonotonicTime due = clock.monotonicNow() + 3ms;
    EXPECT_EQ(signal->waitPreciselyUntil(due), WaitResult::timedOut);
    EXPECT_GE(clock.monotonicNow(), due - ThreadSignal::finePrecision);
    // A past instant returns at once; a notify during the sleep hands back.
    EXPECT_EQ(signal->waitPreciselyUntil(clock.monotonicNow() - 1ms), WaitResult::timedOut);
    signal->notify();
    EXPECT_EQ(signal->waitPreciselyUntil(clock.monotonicNow() + 60s), WaitResult::notified);
}

TEST(ThreadRuntimeTest, BlockingQueueTaskSleepsAndWaitsForAValueFromAnotherQueue) {
    ThreadRuntime runtime;
    auto jobs = runtime.makeBlockingQueue("jobs", QualityOfService::utility);
    auto engine = runtime.makeQueue("engine");
    Counter done;
    bool slept = false;
    int answer = 0;
    jobs->async([&] {
        slept = jobs->sleepFor(1ms);
        auto reply = std::make_shared<WaitableValue<int>>(runtime);
        engine->async([reply] { reply->deliver(42); });
        answer = reply->waitFor(60s).value_or(-1);
        done.add();
    });
    ASSERT_TRUE(done.waitForAtLeast(1, 60s));
    EXPECT_TRUE(jobs->sync([&] { return slept; }));
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(jobs->qualityOfService(), QualityOfService::utility);
}

TEST(ThreadRuntimeTest, DestructionEndsTheSleepOfABlockingTask) {
    std::atomic<int> sleptFully{-1};
    {
        ThreadRuntime runtime;
        auto jobs = runtime.makeBlockingQueue("jobs");
        Counter started;
        // The task holds its queue: this scope drops its own reference before
        // the runtime goes, possibly before the task has reached sleepFor.
        jobs->async([&, jobs] {
            started.add();
            sleptFully = jobs->sleepFor(1h) ? 1 : 0;
        });
        ASSERT_TRUE(started.waitForAtLeast(1));
    }
    EXPECT_EQ(sleptFully.load(), 0);
}

TEST(ThreadRuntimeDeathTest, WaitingInsideAnOrdinaryQueueTaskAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ThreadRuntime runtime;
            auto signal = runtime.makeSignal();
            runtime.makeQueue("ordinary")->sync([&] { (void)signal->waitFor(1ms); });
        },
        "waited inside a task of an ordinary queue");
}

TEST(ThreadRuntimeTest, ClockReadsTheSystemClocks) {
    ThreadRuntime runtime;
    const uint64_t first = runtime.clock().monotonicNs();
    EXPECT_GE(runtime.clock().monotonicNs(), first);
    const auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_NEAR(static_cast<double>(runtime.clock().wallMs()), static_cast<double>(wall), 5000.0);
    EXPECT_EQ(runtime.mainQueue()->label(), "main");
    EXPECT_EQ(runtime.makeQueue("u", QualityOfService::utility)->qualityOfService(), QualityOfService::utility);
}

}  // namespace
}  // namespace orvane
