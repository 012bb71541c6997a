#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "platform/runtime/BlockingQueue.h"
#include "platform/runtime/CondVarSignal.h"
#include "platform/runtime/ThreadQueue.h"

namespace orvane {

// ThreadRuntime's BlockingQueue: an ordinary ThreadQueue whose worker marks its
// tasks as allowed to wait, plus a sleep on the system clock that the
// runtime's stop cuts short.
class ThreadBlockingQueue final : public BlockingQueue {
  public:
    ThreadBlockingQueue(std::shared_ptr<ThreadQueue> queue, std::stop_token stop);

    const std::string& label() const override { return queue_->label(); }
    QualityOfService qualityOfService() const override { return queue_->qualityOfService(); }
    void async(Task task) override { queue_->async(std::move(task)); }
    void asyncAfter(std::chrono::nanoseconds delay, Task task) override { queue_->asyncAfter(delay, std::move(task)); }
    bool isCurrent() const override { return queue_->isCurrent(); }
    bool sleepFor(std::chrono::nanoseconds duration) override;

  protected:
    void runSync(const Task& task) override { queue_->sync(task); }

  private:
    const std::shared_ptr<ThreadQueue> queue_;
    // Never notified: a wait on it is a sleep. Shared, so that a task whose
    // queue handle is dropped while it sleeps keeps what it waits on.
    const std::shared_ptr<CondVarSignal> sleeper_;
};

}  // namespace orvane
