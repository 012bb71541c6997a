// The blocking-queue half of VirtualScheduler. A lane's tasks get their
// sequence number when posted, like every other task, but wait in the lane
// rather than in the ready list; the lane's runner is made ready at the
// sequence number of the task at its front. So the tasks of a blocking queue
// run in the same one order as if it were an ordinary queue, except that a
// task that waits holds its lane until it returns.
//
// The runner, a real thread, starts with the lane's first post: many blocking
// queues (a session's, say) never get a task, and a thread each would cost
// far more than the queue's whole use.

#include <utility>

#include "core/common/Check.h"
#include "platform/runtime/CurrentQueues.h"
#include "platform/runtime/VirtualBlockingQueue.h"
#include "platform/runtime/VirtualScheduler.h"
#include "platform/runtime/VirtualThread.h"

namespace orvane {

std::shared_ptr<VirtualLane> VirtualScheduler::makeLane(std::string label) {
    auto lane = std::make_shared<VirtualLane>();
    lane->label = std::move(label);
    return lane;
}

void VirtualScheduler::post(const std::shared_ptr<VirtualLane>& lane, SerialQueue::Task task) {
    Lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        return;
    }
    lane->tasks.push_back({nextSequence_++, std::move(task)});
    if (lane->runnerStarted) {
        wakeIdleRunner(*lane);
        return;
    }
    // The new runner is ready behind this task; on its first turn it finds
    // the task ahead of it and takes the task's place in the order, as an
    // idle runner would have.
    lane->runnerStarted = true;
    lock.unlock();
    startThread(
        lane->label, [this, lane] { runLane(*lane); }, lane);
}

void VirtualScheduler::release(VirtualLane& lane) {
    Lock lock(mutex_);
    lane.released = true;
    auto runner = lane.runner.lock();
    if (!stopped_ && runner && runner->phase == VirtualThreadState::Phase::waiting && !lane.taskRunning &&
        lane.tasks.empty()) {
        makeThreadReady(*runner, false);  // to end
    }
}

// A sync from outside the lane runs, on the calling thread, the lane's tasks
// posted before it and then `task`, while the runner stays parked. It cannot
// wait for a task of the lane that is itself waiting: that would need virtual
// time to move inside sync.
void VirtualScheduler::runSync(VirtualLane& lane, const SerialQueue::Task& task) {
    Lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        CurrentQueues::Scope scope(&lane, CurrentQueues::Kind::blocking);
        task();
        return;
    }
    acquireBaton(lock);
    ORVANE_CHECK(!lane.taskRunning && lane.inlineDepth == 0)
        << "sync onto blocking queue '" << lane.label
        << "' while a task of it waits; post to it and wait for the result (WaitableValue) instead";
    ++lane.inlineDepth;
    const uint64_t limit = nextSequence_;
    while (!lane.tasks.empty() && lane.tasks.front().sequence < limit) {
        auto earlier = std::move(lane.tasks.front().task);
        lane.tasks.pop_front();
        runLaneTask(lock, lane, earlier);
        lock.unlock();
        earlier = nullptr;  // its captures are released outside the lock
        lock.lock();
    }
    runLaneTask(lock, lane, task);
    --lane.inlineDepth;
    wakeIdleRunner(lane);
    releaseBaton();
}

void VirtualScheduler::runLaneTask(Lock& lock, VirtualLane& lane, const SerialQueue::Task& task) {
    lock.unlock();
    {
        CurrentQueues::Scope scope(&lane, CurrentQueues::Kind::blocking);
        task();
    }
    lock.lock();
}

// The runner's body: one task per turn until the lane is released and empty,
// or the runtime stops (its remaining tasks are then discarded).
void VirtualScheduler::runLane(VirtualLane& lane) {
    SerialQueue::Task task;
    while (nextLaneTask(lane, task)) {
        {
            CurrentQueues::Scope scope(&lane, CurrentQueues::Kind::blocking);
            task();
        }
        task = nullptr;  // its captures are released before the next turn
    }
}

// Parks the runner until the task at the lane's front has its turn, then
// hands that task out; false when the runner is to end.
bool VirtualScheduler::nextLaneTask(VirtualLane& lane, SerialQueue::Task& task) {
    Lock lock(mutex_);
    auto self = lane.runner.lock();
    lane.taskRunning = false;
    while (true) {
        if (self->abandoned || (lane.released && lane.tasks.empty())) {
            return false;
        }
        const bool runnable = !lane.tasks.empty() && lane.inlineDepth == 0;
        if (runnable && self->readySequence == lane.tasks.front().sequence) {
            task = std::move(lane.tasks.front().task);
            lane.tasks.pop_front();
            lane.taskRunning = true;
            return true;
        }
        if (runnable) {
            makeThreadReady(*self, false, lane.tasks.front().sequence);
        } else {
            self->phase = VirtualThreadState::Phase::waiting;  // idle until a post
        }
        suspend(lock, *self);
    }
}

// Called with the lock held when the lane may have become runnable.
void VirtualScheduler::wakeIdleRunner(VirtualLane& lane) {
    auto runner = lane.runner.lock();
    if (runner && runner->phase == VirtualThreadState::Phase::waiting && !lane.taskRunning && lane.inlineDepth == 0 &&
        !lane.tasks.empty()) {
        makeThreadReady(*runner, false, lane.tasks.front().sequence);
    }
}

}  // namespace orvane
