#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/runtime/CurrentQueues.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The thread behind one ThreadRuntime queue: it runs posted tasks one at a
// time in order. It outlives its SerialQueue handle until its work is done
// (release()), or stops early when the runtime shuts down (stop()). The kind
// says whether its tasks may wait (a blocking queue's) or not.
class ThreadQueueWorker {
  public:
    ThreadQueueWorker(std::string label, CurrentQueues::Kind kind);
    ~ThreadQueueWorker();

    ThreadQueueWorker(const ThreadQueueWorker&) = delete;
    ThreadQueueWorker& operator=(const ThreadQueueWorker&) = delete;

    // False (and the task is dropped) once the worker stopped.
    bool post(SerialQueue::Task task);
    // Nobody can post any more: exit once the pending tasks have run.
    void release();
    // Finish the running task, discard the rest, exit.
    void stop();
    bool hasExited() const;
    CurrentQueues::Kind kind() const { return kind_; }
    void join();

  private:
    void run();

    const std::string label_;
    const CurrentQueues::Kind kind_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SerialQueue::Task> tasks_;
    bool released_ = false;
    bool stopping_ = false;
    bool exited_ = false;
    std::thread thread_;
};

}  // namespace orvane
