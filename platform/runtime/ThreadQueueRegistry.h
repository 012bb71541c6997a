#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/ThreadQueueWorker.h"

namespace orvane {

// Keeps every queue thread of a ThreadRuntime so that none outlives it:
// workers whose queue was dropped and whose work is done are joined when the
// next queue is made; shutdown() stops and joins the rest.
class ThreadQueueRegistry {
  public:
    std::shared_ptr<ThreadQueueWorker> start(std::string label, CurrentQueues::Kind kind);
    void shutdown();

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<ThreadQueueWorker>> workers_;
};

}  // namespace orvane
