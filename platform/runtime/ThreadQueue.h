#pragma once

#include <memory>
#include <string>

#include "platform/runtime/DeadlineScheduler.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/runtime/ThreadQueueWorker.h"

namespace orvane {

// A SerialQueue of a ThreadRuntime: a handle on its ThreadQueueWorker (a
// strand on the shared pool, or a thread of its own for a blocking queue).
//
// sync() from another thread runs the task on the calling thread, marked as
// inside this queue, once the worker has run all earlier work and while
// nothing of this queue runs alongside (see each worker for how); a sync made
// from inside it back onto a queue the caller holds runs inline.
class ThreadQueue final : public SerialQueue, public std::enable_shared_from_this<ThreadQueue> {
  public:
    ThreadQueue(std::shared_ptr<ThreadQueueWorker> worker, std::shared_ptr<DeadlineScheduler> deadlines,
                std::string label, QualityOfService qos);
    ~ThreadQueue() override;

    const std::string& label() const override { return label_; }
    QualityOfService qualityOfService() const override { return qos_; }
    void async(Task task) override;
    void asyncAfter(std::chrono::nanoseconds delay, Task task) override;
    bool isCurrent() const override;

  protected:
    void runSync(const Task& task) override;

  private:
    const std::shared_ptr<ThreadQueueWorker> worker_;
    const std::shared_ptr<DeadlineScheduler> deadlines_;
    const std::string label_;
    const QualityOfService qos_;
};

}  // namespace orvane
