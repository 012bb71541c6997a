// The ThreadRuntime's ordinary queues as strands on one bounded pool: what a
// queue costs, and that sync() never needs a free pool thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

size_t processThreads() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A count tests wait on instead of sleeping.
class Count {
  public:
    void add() {
        std::lock_guard lock(mutex_);
        ++value_;
        changed_.notify_all();
    }
    bool waitFor(int target, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return value_ >= target; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = 0;
};

TEST(StrandPoolTest, AThousandQueuesWithWorkCostOnlyThePoolsThreads) {
    ThreadRuntime runtime;
    const size_t before = processThreads();
    std::vector<std::shared_ptr<SerialQueue>> queues;
    Count ran;
    for (int i = 0; i < 1000; ++i) {
        queues.push_back(runtime.makeQueue("com.orvane.test.many"));
        queues.back()->async([&] { ran.add(); });
    }
    ASSERT_TRUE(ran.waitFor(1000));
    EXPECT_LE(runtime.poolThreadCount(), StrandPool::Params{}.maxThreads);
    EXPECT_LE(processThreads(), before + StrandPool::Params{}.maxThreads);
}

TEST(StrandPoolTest, ABlockingQueueMakesItsThreadWhenFirstUsed) {
    ThreadRuntime runtime;
    const size_t before = processThreads();
    auto queue = runtime.makeBlockingQueue("com.orvane.test.lazy");
    EXPECT_EQ(processThreads(), before);
    EXPECT_EQ(queue->sync([] { return 3; }), 3);
    EXPECT_EQ(processThreads(), before + 1);
}

// With one pool thread, every sync below would deadlock if it needed a free
// pool thread: the only one is busy with the caller's own task or held by a
// gate.
TEST(StrandPoolTest, SyncDrivesAnIdleStrandItselfWhenThePoolIsBusy) {
    ThreadRuntime runtime(StrandPool::Params{.maxThreads = 1});
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    std::vector<int> order;  // on b only
    std::mutex holdMutex;
    std::unique_lock hold(holdMutex);
    // The pool thread is held inside a task of a third queue.
    auto blocker = runtime.makeQueue("blocker");
    Count entered;
    blocker->async([&] {
        entered.add();
        std::lock_guard wait(holdMutex);
    });
    ASSERT_TRUE(entered.waitFor(1));
    b->async([&] { order.push_back(1); });
    b->async([&] { order.push_back(2); });
    // From outside the pool: the earlier tasks of b run first, here.
    b->sync([&] { order.push_back(3); });
    // From inside a strand: a's task runs on this thread and syncs onto b.
    b->async([&] { order.push_back(4); });
    const int seen = a->sync([&] { return b->sync([&] { return static_cast<int>(order.size()); }); });
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    hold.unlock();
    blocker->sync([] {});
}

TEST(StrandPoolTest, SyncsAndPostsFromManyThreadsNeverOverlapOnAStrand) {
    ThreadRuntime runtime(StrandPool::Params{.maxThreads = 2, .batchTasks = 3});
    auto queue = runtime.makeQueue("contended");
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> ran{0};
    auto body = [&] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        ran.fetch_add(1);
        inside.fetch_sub(1);
    };
    constexpr int threads = 4;
    constexpr int rounds = 500;
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                queue->async(body);
                queue->sync(body);
            }
        });
    }
    for (auto& caller : callers) caller.join();
    queue->sync([] {});
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(ran.load(), threads * rounds * 2);
}

}  // namespace
}  // namespace orvane
