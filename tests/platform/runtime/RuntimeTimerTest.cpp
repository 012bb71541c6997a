#include "platform/runtime/RuntimeTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/runtime/DeadlineList.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A scheduler the test drives by hand, so the number of pending deadlines
// can be seen.
class CountingScheduler final : public DeadlineScheduler {
  public:
    const Clock& clock() const override { return clock_; }
    DeadlineId at(uint64_t deadlineNs, DeadlineAction action) override {
        std::lock_guard lock(mutex_);
        return list_.add(deadlineNs, std::move(action)).id;
    }
    void cancel(DeadlineId id) override {
        std::unique_lock lock(mutex_);
        auto removed = list_.remove(id);
        lock.unlock();
    }
    size_t pending() {
        std::lock_guard lock(mutex_);
        return list_.size();
    }
    void advance(std::chrono::nanoseconds by) {
        clock_.advance(by);
        std::unique_lock lock(mutex_);
        auto due = list_.takeDue(clock_.monotonicNs());
        lock.unlock();
        for (auto& action : due) {
            action();
        }
    }

  private:
    VirtualClock clock_;
    std::mutex mutex_;
    DeadlineList list_;
};

class RuntimeTimerTest : public ::testing::Test {
  protected:
    VirtualRuntime runtime;  // only for a queue the test can drain
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("com.orvane.test.timer");
    std::shared_ptr<CountingScheduler> scheduler = std::make_shared<CountingScheduler>();
    std::shared_ptr<RuntimeTimer> timer = std::make_shared<RuntimeTimer>(queue, scheduler);
    int fired = 0;
};

TEST_F(RuntimeTimerTest, ReschedulingKeepsOnePendingDeadline) {
    timer->setHandler([this] { ++fired; });
    for (int packet = 0; packet < 1000; ++packet) {
        timer->schedule(10s, std::nullopt, 0ns);
    }
    EXPECT_EQ(scheduler->pending(), 1u);

    scheduler->advance(10s);
    runtime.runUntilIdle();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(RuntimeTimerTest, RepeatingTimerKeepsOneDeadlineAndCancelWithdrawsIt) {
    timer->setHandler([this] { ++fired; });
    timer->schedule(15ms, 15ms, 0ns);
    for (int beat = 0; beat < 5; ++beat) {
        scheduler->advance(15ms);
        runtime.runUntilIdle();
        EXPECT_EQ(scheduler->pending(), 1u);
    }
    EXPECT_EQ(fired, 5);
    timer->cancel();
    EXPECT_EQ(scheduler->pending(), 0u);
}

}  // namespace
}  // namespace orvane
