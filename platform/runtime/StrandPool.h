#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

class StrandQueueWorker;

// The shared, bounded set of threads that runs every ordinary queue of a
// ThreadRuntime as a strand: a queue with work waiting is put in line once,
// and a free thread runs a batch of its tasks. Ordinary tasks never wait (the
// runtime's rule), so a few threads carry any number of queues: a thousand
// idle sessions cost no thread at all.
//
// Threads are made as work needs them, up to `maxThreads`; one that cannot be
// made (a task limit) is logged once and the pool goes on with those it has.
// The first thread is made at construction.
class StrandPool : public std::enable_shared_from_this<StrandPool> {
  public:
    struct Params {
        // Enough that a few long tasks (an encode, a sync onto a blocking
        // queue) do not hold every other queue up; few enough that a flood of
        // queues costs little.
        size_t maxThreads = 16;
        // Tasks a strand runs before it lets the others in line have a turn.
        size_t batchTasks = 64;
    };

    explicit StrandPool(Params params);
    ~StrandPool();

    StrandPool(const StrandPool&) = delete;
    StrandPool& operator=(const StrandPool&) = delete;

    // Puts `strand` in line; it runs on one of the pool's threads.
    void schedule(std::shared_ptr<StrandQueueWorker> strand);
    // Ends every thread once its current batch is done; strands still in line
    // are dropped (they were stopped first). Joins the threads.
    void shutdown();

    size_t batchTasks() const { return params_.batchTasks; }
    size_t threadCount() const;

  private:
    void run();
    // Under mutex_: adds a thread when every one is busy and the bound allows.
    void growLocked();

    const Params params_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<StrandQueueWorker>> line_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
    bool growFailed_ = false;
    bool loggedGrowFailure_ = false;
};

}  // namespace orvane
