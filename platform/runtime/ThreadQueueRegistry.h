#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/StrandPool.h"
#include "platform/runtime/ThreadQueueWorker.h"

namespace orvane {

// Keeps every queue worker of a ThreadRuntime so that none outlives it:
// ordinary queues become strands on the runtime's pool, blocking queues get a
// thread of their own (made when first used). Workers whose queue was dropped
// and whose work is done are joined when the next queue is made; shutdown()
// stops and joins the rest, then the pool.
class ThreadQueueRegistry {
  public:
    explicit ThreadQueueRegistry(StrandPool::Params poolParams = {});

    std::shared_ptr<ThreadQueueWorker> start(std::string label, CurrentQueues::Kind kind);
    void shutdown();
    size_t poolThreadCount() const { return pool_->threadCount(); }

  private:
    const std::shared_ptr<StrandPool> pool_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ThreadQueueWorker>> workers_;
};

}  // namespace orvane
