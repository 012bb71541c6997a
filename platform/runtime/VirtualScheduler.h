#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/DeadlineList.h"
#include "platform/runtime/DeadlineScheduler.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/runtime/ThreadSignal.h"
#include "platform/runtime/VirtualClock.h"

namespace orvane {

class VirtualQueue;
class VirtualSignal;
struct VirtualLane;
struct VirtualThreadState;

// The single schedule behind a VirtualRuntime (see VirtualRuntime.h for the
// rules it implements). It owns virtual time, the ready list (queue tasks and
// ready runtime threads, by sequence number) and the deadlines.
//
// Only one context runs work at a time: it "holds the baton". The driver takes
// the baton in runUntilIdle()/advance(); a sync() from another thread takes it
// too; a runtime thread holds it from being resumed until it waits again.
// A blocking queue's tasks run on a runtime thread of its own, its lane's
// runner, resumed in the order of the task's sequence number.
class VirtualScheduler final : public DeadlineScheduler, public std::enable_shared_from_this<VirtualScheduler> {
  public:
    VirtualScheduler(uint64_t startMonotonicNs, int64_t startWallMs);
    ~VirtualScheduler() override;

    const Clock& clock() const override { return clock_; }
    DeadlineId at(uint64_t deadlineNs, DeadlineAction action) override;
    void cancel(DeadlineId id) override;
    void setWallMs(int64_t wallMs) { clock_.setWallMs(wallMs); }

    void post(std::shared_ptr<VirtualQueue> queue, SerialQueue::Task task);
    void runSync(VirtualQueue& queue, const SerialQueue::Task& task);

    std::shared_ptr<VirtualThreadState> startThread(std::string name, std::function<void()> body);
    void join(VirtualThreadState& thread);
    // Called by a runtime thread (a blocking queue's runner included). Without
    // a signal the wait is a sleep that only the deadline ends.
    WaitResult wait(VirtualSignal* signal, std::optional<uint64_t> deadlineNs);
    void notify(VirtualSignal& signal);

    // A blocking queue's lane; its runner starts with the first post.
    std::shared_ptr<VirtualLane> makeLane(std::string label);
    void post(const std::shared_ptr<VirtualLane>& lane, SerialQueue::Task task);
    void runSync(VirtualLane& lane, const SerialQueue::Task& task);
    // The queue handle is gone: the runner ends once the lane's work is done.
    void release(VirtualLane& lane);

    std::size_t runUntilIdle();
    std::size_t advance(std::chrono::nanoseconds duration);

    // Drops pending work and ends waiting runtime threads; later posts are
    // dropped.
    void shutdown();

  private:
    struct ReadyItem {
        std::shared_ptr<VirtualQueue> queue;  // a queue task ...
        SerialQueue::Task task;
        std::shared_ptr<VirtualThreadState> thread;  // ... or a runtime thread to resume
    };
    using Lock = std::unique_lock<std::mutex>;
    using ReadyList = std::map<uint64_t, ReadyItem>;

    void beginDriving(Lock& lock);
    void acquireBaton(Lock& lock);
    void releaseBaton();
    bool holdsBaton() const;

    std::size_t runReady(Lock& lock);
    bool releaseDueDeadlines(Lock& lock);
    // Takes the item out of the ready list and runs it.
    void runItem(Lock& lock, ReadyList::iterator at);
    void runQueueTask(Lock& lock, VirtualQueue& queue, const SerialQueue::Task& task);
    void resumeThread(Lock& lock, VirtualThreadState& thread);
    // Ready behind the work already ready, or at `sequence` (a lane task's).
    void makeThreadReady(VirtualThreadState& thread, bool byNotify, std::optional<uint64_t> sequence = std::nullopt);
    // Called by a runtime thread that stops running: hands the baton back and
    // returns once resumed.
    void suspend(Lock& lock, VirtualThreadState& thread);
    std::shared_ptr<VirtualThreadState> startThread(std::string name, std::function<void()> body,
                                                    std::shared_ptr<VirtualLane> lane);
    void threadMain(VirtualThreadState* thread);
    std::vector<std::shared_ptr<VirtualThreadState>> endThreads(Lock& lock);
    std::vector<std::shared_ptr<VirtualThreadState>> takeEndedRunners();

    void runLane(VirtualLane& lane);
    bool nextLaneTask(VirtualLane& lane, SerialQueue::Task& task);
    void runLaneTask(Lock& lock, VirtualLane& lane, const SerialQueue::Task& task);
    void wakeIdleRunner(VirtualLane& lane);

    VirtualClock clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t nextSequence_ = 0;
    ReadyList ready_;
    // Nodes of run items, kept for later posts (bounded): every task of a
    // virtual runtime passes through the ready list.
    std::vector<ReadyList::node_type> spareReadyNodes_;
    DeadlineList deadlines_;
    std::vector<DeadlineList::Action> dueScratch_;  // see releaseDueDeadlines()
    std::vector<std::shared_ptr<VirtualThreadState>> threads_;
    std::thread::id batonOwner_;
    int batonDepth_ = 0;
    bool stopped_ = false;
};

}  // namespace orvane
