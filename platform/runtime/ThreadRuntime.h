#pragma once

#include <memory>
#include <stop_token>

#include "platform/runtime/Runtime.h"
#include "platform/runtime/StrandPool.h"

namespace orvane {

class ConcurrentWorkers;
class DeadlineThread;
class ThreadQueueRegistry;

// The production runtime: real time from SystemClock, every ordinary
// SerialQueue a strand on one bounded pool of threads (so a queue costs no
// thread of its own), every deadline (asyncAfter, timers) kept by one deadline
// thread, runtime threads as std::threads. When the system refuses a thread
// (a task limit), the one queue or job that needed it is refused with a log
// line; the process never aborts on it.
//
// sync() onto a queue from another thread waits until the queue reaches it,
// then runs the task on the calling thread while the queue's thread waits, so
// isCurrent() holds for every queue the caller is inside.
//
// A blocking queue has a thread of its own, made when its first task is
// posted, whose tasks may wait; its sleeps and waits are real ones on the
// system clock.
//
// Destruction: first every wait on a signal or sleep made by this runtime
// ends with `stopped`, then deadlines not yet reached are dropped, each queue
// finishes the task it is running, discards the rest and is joined, then
// the pool's threads. Workers of queues whose last reference was dropped exit
// once their work is done and are joined as new queues are made, or at
// destruction.
// Threads from startThread are joined by their handles, which must be joined
// before the runtime dies.
class ThreadRuntime final : public Runtime {
  public:
    ThreadRuntime();
    // With a pool bounded otherwise (tests: a pool of one thread).
    explicit ThreadRuntime(StrandPool::Params pool);
    ~ThreadRuntime() override;

    ThreadRuntime(const ThreadRuntime&) = delete;
    ThreadRuntime& operator=(const ThreadRuntime&) = delete;

    const Clock& clock() const override;
    std::shared_ptr<SerialQueue> mainQueue() override;
    std::shared_ptr<SerialQueue> makeQueue(std::string label,
                                           QualityOfService qos = QualityOfService::userInteractive) override;
    std::shared_ptr<BlockingQueue> makeBlockingQueue(std::string label,
                                                     QualityOfService qos = QualityOfService::userInteractive) override;
    std::shared_ptr<TimerSource> makeTimer(std::shared_ptr<SerialQueue> queue) override;
    std::unique_ptr<RuntimeThread> startThread(std::string name, std::function<void()> body) override;
    std::shared_ptr<ThreadSignal> makeSignal() override;
    void concurrentPerform(std::size_t count, std::size_t width,
                           const std::function<void(std::size_t index)>& body) override;
    void concurrentPerformAfter(std::size_t width, const std::function<std::size_t()>& prepare,
                                const std::function<void(std::size_t index)>& body) override;

    // Threads the queue pool holds now (at most its bound).
    size_t poolThreadCount() const;

  private:
    std::stop_source stop_;
    std::shared_ptr<DeadlineThread> deadlines_;
    std::shared_ptr<ThreadQueueRegistry> queues_;
    std::shared_ptr<SerialQueue> mainQueue_;
    std::unique_ptr<ConcurrentWorkers> workers_;
};

}  // namespace orvane
