#include "platform/runtime/ThreadQueueRegistry.h"

#include <algorithm>
#include <utility>

namespace orvane {

std::shared_ptr<ThreadQueueWorker> ThreadQueueRegistry::start(std::string label, CurrentQueues::Kind kind) {
    auto worker = std::make_shared<ThreadQueueWorker>(std::move(label), kind);
    std::vector<std::shared_ptr<ThreadQueueWorker>> exited;
    {
        std::lock_guard lock(mutex_);
        const auto firstExited =
            std::partition(workers_.begin(), workers_.end(), [](const auto& each) { return !each->hasExited(); });
        exited.assign(std::make_move_iterator(firstExited), std::make_move_iterator(workers_.end()));
        workers_.erase(firstExited, workers_.end());
        workers_.push_back(worker);
    }
    for (auto& each : exited) {
        each->join();
    }
    return worker;
}

void ThreadQueueRegistry::shutdown() {
    std::vector<std::shared_ptr<ThreadQueueWorker>> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) {
        worker->stop();
    }
    for (auto& worker : workers) {
        worker->join();
    }
}

}  // namespace orvane
