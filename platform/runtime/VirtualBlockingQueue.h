#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/runtime/BlockingQueue.h"

namespace orvane {

class VirtualScheduler;
struct VirtualThreadState;

// What a blocking queue of a VirtualRuntime shares with its runner thread.
// Guarded by the scheduler's lock. It is also the queue's identity in
// CurrentQueues, so that it stays valid while a task runs even if the task
// drops the last handle.
struct VirtualLane {
    struct Pending {
        uint64_t sequence = 0;  // the task's place in the runtime's one order
        SerialQueue::Task task;
    };

    std::string label;
    std::deque<Pending> tasks;
    bool taskRunning = false;  // the runner is inside a task, which may be waiting
    int inlineDepth = 0;       // a sync runs the lane's tasks on its caller's thread
    bool released = false;     // the handle is gone: the runner ends once idle
    bool runnerStarted = false;
    std::weak_ptr<VirtualThreadState> runner;
};

// VirtualRuntime's BlockingQueue. Its tasks wait in the runtime's one order
// like any queue's (each gets its sequence number when posted), but run on the
// lane's runner, a runtime thread, so that they may wait on virtual time.
class VirtualBlockingQueue final : public BlockingQueue, public std::enable_shared_from_this<VirtualBlockingQueue> {
  public:
    VirtualBlockingQueue(std::shared_ptr<VirtualScheduler> scheduler, std::string label, QualityOfService qos);
    ~VirtualBlockingQueue() override;

    const std::string& label() const override { return label_; }
    QualityOfService qualityOfService() const override { return qos_; }
    void async(Task task) override;
    void asyncAfter(std::chrono::nanoseconds delay, Task task) override;
    bool isCurrent() const override;
    bool sleepFor(std::chrono::nanoseconds duration) override;

  protected:
    void runSync(const Task& task) override;

  private:
    const std::shared_ptr<VirtualScheduler> scheduler_;
    const std::string label_;
    const QualityOfService qos_;
    const std::shared_ptr<VirtualLane> lane_;
};

}  // namespace orvane
