#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/StrandPool.h"
#include "platform/runtime/ThreadQueueWorker.h"

namespace orvane {

// An ordinary queue as a strand on the runtime's StrandPool: at most one
// thread owns it at a time and runs its tasks in order; while it has work it
// is in the pool's line once. It costs no thread of its own.
//
// sync() takes ownership instead of holding a pool thread: the caller takes
// a place in line; whoever owns the strand when that place comes up hands it
// over and goes back to the pool, and whenever nobody owns it the caller runs
// the earlier tasks itself, on its own thread. So no pool thread ever waits
// for a sync to end, and a sync never needs a free pool thread.
class StrandQueueWorker final : public ThreadQueueWorker, public std::enable_shared_from_this<StrandQueueWorker> {
  public:
    StrandQueueWorker(std::string label, std::shared_ptr<StrandPool> pool);

    StrandQueueWorker(const StrandQueueWorker&) = delete;
    StrandQueueWorker& operator=(const StrandQueueWorker&) = delete;

    bool post(SerialQueue::Task task) override;
    void release() override;
    void stop() override;
    bool hasExited() const override;
    void join() override;
    void runSync(const SerialQueue::Task& task) override;

    // Called by a pool thread: takes ownership unless another holds it and
    // runs up to a batch of tasks.
    void runBatch();

  private:
    // Where a sync() caller waits for the strand to reach its place in line;
    // guarded by the strand's mutex.
    struct Gate {
        enum class State { waiting, held, discarded };
        State state = State::waiting;
    };
    // A task, or a sync caller's place in line (gate set, no task).
    struct Entry {
        SerialQueue::Task task;
        std::shared_ptr<Gate> gate;
    };

    // Runs the entries the strand holds until it is empty, stopped, handed
    // to a sync caller or `limit` tasks ran; true when ownership went to a
    // sync caller (the calling thread then owns nothing any more).
    bool runOwned(std::unique_lock<std::mutex>& lock, size_t limit);
    // Under mutex_, by the owner giving the strand up: back in line when work
    // is left, exited when released or stopped with none.
    void giveUpLocked(std::vector<SerialQueue::Task>& discarded);
    // Under mutex_: empties the line into `discarded`, telling waiting sync
    // callers that their turn will not come.
    void discardLocked(std::vector<SerialQueue::Task>& discarded);
    // Under mutex_: puts the strand in the pool's line unless it is there.
    void enterLineLocked();

    const std::shared_ptr<StrandPool> pool_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;
    bool owned_ = false;   // a thread (pool or sync caller) runs its tasks
    bool inLine_ = false;  // waiting in the pool's line
    bool released_ = false;
    bool stopping_ = false;
    bool exited_ = false;
};

}  // namespace orvane
