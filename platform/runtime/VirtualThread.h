#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/runtime/RuntimeThread.h"
#include "platform/runtime/ThreadSignal.h"

namespace orvane {

class VirtualScheduler;
class VirtualSignal;
struct VirtualLane;

// One runtime thread of a VirtualRuntime: a thread started by startThread, or
// the runner of a blocking queue. All fields but `thread` are guarded by the
// scheduler's lock.
struct VirtualThreadState {
    enum class Phase { ready, running, waiting, finished };

    VirtualScheduler* scheduler = nullptr;
    std::weak_ptr<VirtualThreadState> self;
    std::string name;
    std::function<void()> body;
    std::thread thread;
    std::thread::id id;
    Phase phase = Phase::ready;
    uint64_t readySequence = 0;
    uint64_t waitNumber = 0;  // tells a stale deadline of an earlier wait apart
    VirtualSignal* waitingOn = nullptr;
    bool wokenByNotify = false;
    bool abandoned = false;  // the runtime is gone: every wait answers `stopped`
    bool joined = false;
    // Set for a blocking queue's runner, which no handle joins: the scheduler
    // joins it once it has ended.
    std::shared_ptr<VirtualLane> lane;
};

class VirtualThreadHandle final : public RuntimeThread {
  public:
    VirtualThreadHandle(std::shared_ptr<VirtualScheduler> scheduler, std::shared_ptr<VirtualThreadState> state);
    ~VirtualThreadHandle() override;

    const std::string& name() const override;
    void join() override;

  private:
    std::shared_ptr<VirtualScheduler> scheduler_;
    std::shared_ptr<VirtualThreadState> state_;
};

class VirtualSignal final : public ThreadSignal {
  public:
    explicit VirtualSignal(std::shared_ptr<VirtualScheduler> scheduler);

    void notify() override;
    WaitResult wait() override;
    WaitResult waitUntil(MonotonicTime deadline) override;
    WaitResult waitFor(std::chrono::nanoseconds timeout) override;
    WaitResult waitPreciselyUntil(MonotonicTime deadline) override { return waitUntil(deadline); }

    // Guarded by the scheduler's lock.
    bool notified = false;
    VirtualThreadState* waiter = nullptr;

  private:
    std::shared_ptr<VirtualScheduler> scheduler_;
};

}  // namespace orvane
