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

// The OS thread under a runtime thread of a VirtualRuntime. Virtual runtimes
// come and go by the thousand (one per test, or per fuzz input), and starting
// and ending an OS thread (its stack and the sanitizers' mappings) costs more
// than a whole short run; so an OS thread whose body has returned waits, for
// a while and a few at a time, to run the next body of any runtime.
class ReusableOsThread {
  public:
    ReusableOsThread() = default;
    explicit ReusableOsThread(std::function<void()> body);

    bool joinable() const { return job_ != nullptr; }
    // Waits until the body has returned.
    void join();
    std::thread::id get_id() const;

    struct Job;

  private:
    std::shared_ptr<Job> job_;
};

// One runtime thread of a VirtualRuntime: a thread started by startThread, or
// the runner of a blocking queue. All fields but `thread` are guarded by the
// scheduler's lock.
struct VirtualThreadState {
    enum class Phase { ready, running, waiting, finished };

    VirtualScheduler* scheduler = nullptr;
    std::weak_ptr<VirtualThreadState> self;
    std::string name;
    std::function<void()> body;
    ReusableOsThread thread;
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
