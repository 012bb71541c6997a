#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/runtime/ThreadQueueWorker.h"

namespace orvane {

// A queue worker with a thread of its own, for blocking queues, whose tasks
// sleep and wait and so must not hold a thread of the shared pool. The thread
// is made when the first task is posted, so a blocking queue that is never
// used costs no thread; if it cannot be made, the task is refused with a log
// line and the queue stays stopped.
//
// sync() from another thread posts a gate task and waits until the thread
// reaches it; the thread then waits in the gate while the caller runs the
// task on its own thread.
class DedicatedQueueWorker final : public ThreadQueueWorker {
  public:
    DedicatedQueueWorker(std::string label, CurrentQueues::Kind kind);
    ~DedicatedQueueWorker() override;

    DedicatedQueueWorker(const DedicatedQueueWorker&) = delete;
    DedicatedQueueWorker& operator=(const DedicatedQueueWorker&) = delete;

    bool post(SerialQueue::Task task) override;
    void release() override;
    void stop() override;
    bool hasExited() const override;
    void join() override;
    void runSync(const SerialQueue::Task& task) override;

  private:
    void run();
    // Under mutex_: makes the thread unless it runs; false when it cannot.
    bool startLocked();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SerialQueue::Task> tasks_;
    bool released_ = false;
    bool stopping_ = false;
    bool exited_ = false;
    std::thread thread_;
};

}  // namespace orvane
