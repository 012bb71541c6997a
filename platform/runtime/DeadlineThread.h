#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/runtime/DeadlineList.h"
#include "platform/runtime/DeadlineScheduler.h"
#include "platform/runtime/SystemClock.h"

namespace orvane {

// ThreadRuntime's DeadlineScheduler: one thread sleeping on a condition
// variable until the earliest deadline on the system clock, then running every
// due action in (deadline, insertion) order.
class DeadlineThread final : public DeadlineScheduler {
  public:
    DeadlineThread();
    ~DeadlineThread() override;

    DeadlineThread(const DeadlineThread&) = delete;
    DeadlineThread& operator=(const DeadlineThread&) = delete;

    const Clock& clock() const override { return clock_; }
    DeadlineId at(uint64_t deadlineNs, DeadlineAction action) override;
    void cancel(DeadlineId id) override;

    // Drops pending actions and joins the thread; later actions are dropped.
    void stop();

  private:
    void run();

    SystemClock clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    DeadlineList actions_;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace orvane
