#pragma once

#include <string>

#include "platform/runtime/CurrentQueues.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// What runs the tasks of one ThreadRuntime queue, one at a time in order:
// either a thread of its own (DedicatedQueueWorker, for queues whose tasks may
// wait) or a strand on the runtime's shared, bounded pool (StrandQueueWorker,
// for every ordinary queue). It outlives its SerialQueue handle until its
// work is done (release()), or stops early when the runtime shuts down
// (stop()). The kind says whether its tasks may wait (a blocking queue's) or
// not. Its address is the queue's identity in CurrentQueues.
class ThreadQueueWorker {
  public:
    virtual ~ThreadQueueWorker() = default;

    // False (and the task is dropped) once the worker stopped, or when the
    // thread it needs cannot be made (logged once).
    virtual bool post(SerialQueue::Task task) = 0;
    // Nobody can post any more: exit once the pending tasks have run.
    virtual void release() = 0;
    // Finish the running task, discard the rest, exit.
    virtual void stop() = 0;
    virtual bool hasExited() const = 0;
    // Waits until the worker has exited (after stop() or release()).
    virtual void join() = 0;
    // Runs `task` on the calling thread, marked as inside this queue, after
    // every task posted before and with no other task of this queue running
    // alongside (the queue's sync()).
    virtual void runSync(const SerialQueue::Task& task) = 0;

    CurrentQueues::Kind kind() const { return kind_; }
    const std::string& label() const { return label_; }

  protected:
    ThreadQueueWorker(std::string label, CurrentQueues::Kind kind) : label_(std::move(label)), kind_(kind) {}
    // Runs `task` as inside this queue on the calling thread.
    void runHere(const SerialQueue::Task& task) const {
        CurrentQueues::Scope scope(this, kind_);
        task();
    }

  private:
    const std::string label_;
    const CurrentQueues::Kind kind_;
};

}  // namespace orvane
