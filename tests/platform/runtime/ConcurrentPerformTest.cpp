#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/ConcurrentWorkers.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Iterations that each wait until `expected` of them are inside at once: the
// call only finishes in time when that many really run side by side.
class Rendezvous {
  public:
    explicit Rendezvous(std::size_t expected) : expected_(expected) {}

    // False when the others did not arrive within the time-out.
    bool arriveAndWait() {
        std::unique_lock lock(mutex_);
        ++inside_;
        all_.notify_all();
        return all_.wait_for(lock, 5s, [&] { return inside_ >= expected_; });
    }

  private:
    const std::size_t expected_;
    std::mutex mutex_;
    std::condition_variable all_;
    std::size_t inside_ = 0;
};

TEST(ConcurrentPerformTest, ThreadRuntimeRunsTheWholeWidthAtOnceBeyondTheCores) {
    ThreadRuntime runtime;
    const std::size_t width = std::max<std::size_t>(16, 2 * std::thread::hardware_concurrency());
    Rendezvous rendezvous(width);
    std::vector<int> met(width, 0);
    runtime.concurrentPerform(width, width,
                              [&](std::size_t index) { met[index] = rendezvous.arriveAndWait() ? 1 : 0; });
    EXPECT_EQ(std::vector<int>(width, 1), met);
}

TEST(ConcurrentPerformTest, EveryIndexRunsOnceWhateverTheWidth) {
    ThreadRuntime runtime;
    for (const std::size_t width : {0u, 1u, 3u, 64u, 500u}) {
        SCOPED_TRACE(width);
        std::vector<std::atomic<int>> runs(1000);
        runtime.concurrentPerform(runs.size(), width, [&](std::size_t index) { runs[index]++; });
        for (auto& count : runs) ASSERT_EQ(1, count.load());
    }
}

TEST(ConcurrentPerformTest, WidthOneRunsOnTheCallingThread) {
    ThreadRuntime runtime;
    std::vector<std::thread::id> threads;
    runtime.concurrentPerform(5, 1, [&](std::size_t) { threads.push_back(std::this_thread::get_id()); });
    EXPECT_EQ(std::vector<std::thread::id>(5, std::this_thread::get_id()), threads);
}

TEST(ConcurrentPerformTest, WorkersOutliveTheCallAndServeTheNext) {
    ConcurrentWorkers workers;
    for (int call = 0; call < 3; ++call) {
        Rendezvous rendezvous(8);
        std::atomic<int> met{0};
        workers.perform(8, 8, [&](std::size_t) { met += rendezvous.arriveAndWait() ? 1 : 0; });
        EXPECT_EQ(8, met.load());
        // The caller runs one share itself, so seven helpers, started once.
        EXPECT_EQ(7u, workers.workerCount());
    }
}

TEST(ConcurrentPerformTest, AFullPoolAndNestedCallsStillFinish) {
    ConcurrentWorkers workers(2);
    std::atomic<int> inner{0};
    workers.perform(4, 4, [&](std::size_t) { workers.perform(10, 10, [&](std::size_t) { inner++; }); });
    EXPECT_EQ(40, inner.load());
    EXPECT_EQ(2u, workers.workerCount());
}

TEST(ConcurrentPerformTest, AfterRunsThePreparationFirstOnTheCallerThenItsCountAtFullWidth) {
    ThreadRuntime runtime;
    VirtualRuntime virtualRuntime;
    for (Runtime* each : {static_cast<Runtime*>(&runtime), static_cast<Runtime*>(&virtualRuntime)}) {
        for (const std::size_t count : {0u, 1u, 2u, 12u}) {
            SCOPED_TRACE(count);
            // Threads only meet when they really run side by side; the
            // virtual runtime runs one at a time.
            const bool together = each == &runtime;
            Rendezvous rendezvous(together ? count : 1);
            std::vector<int> prepared;  // written by the preparation only
            std::vector<int> seen(count, -1);
            const auto caller = std::this_thread::get_id();
            each->concurrentPerformAfter(
                16,
                [&] {
                    EXPECT_EQ(caller, std::this_thread::get_id());
                    prepared.assign(count, 7);
                    return count;
                },
                [&](std::size_t index) {
                    const bool afterPreparation = index < prepared.size() && prepared[index] == 7;
                    seen[index] = afterPreparation && rendezvous.arriveAndWait() ? 1 : 0;
                });
            EXPECT_EQ(std::vector<int>(count, 1), seen);
        }
    }
}

TEST(ConcurrentPerformTest, AFailingPreparationRunsNothingAndTheWorkersServeTheNextCall) {
    ConcurrentWorkers workers;
    std::atomic<int> runs{0};
    const std::function<void(std::size_t)> body = [&](std::size_t) { runs++; };
    EXPECT_THROW(workers.perform(
                     8, [&]() -> std::size_t { throw std::runtime_error("no list"); }, body),
                 std::runtime_error);
    EXPECT_EQ(0, runs.load());
    Rendezvous rendezvous(8);
    std::atomic<int> met{0};
    workers.perform(
        8, [] { return std::size_t{8}; }, [&](std::size_t) { met += rendezvous.arriveAndWait() ? 1 : 0; });
    EXPECT_EQ(8, met.load());
    EXPECT_EQ(7u, workers.workerCount());
}

TEST(ConcurrentPerformTest, VirtualRuntimeRunsInIndexOrderOnTheCaller) {
    VirtualRuntime runtime;
    std::vector<std::size_t> order;
    const auto caller = std::this_thread::get_id();
    runtime.concurrentPerform(6, 16, [&](std::size_t index) {
        EXPECT_EQ(caller, std::this_thread::get_id());
        order.push_back(index);
    });
    EXPECT_EQ((std::vector<std::size_t>{0, 1, 2, 3, 4, 5}), order);
    runtime.concurrentPerform(0, 4, [&](std::size_t) { FAIL() << "no iteration expected"; });
}

}  // namespace
}  // namespace orvane
