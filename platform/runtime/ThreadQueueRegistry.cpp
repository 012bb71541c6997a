#include "platform/runtime/ThreadQueueRegistry.h"

#include <algorithm>
#include <utility>

#include "platform/runtime/DedicatedQueueWorker.h"
#include "platform/runtime/StrandQueueWorker.h"

namespace orvane {

ThreadQueueRegistry::ThreadQueueRegistry(StrandPool::Params poolParams)
    : pool_(std::make_shared<StrandPool>(poolParams)) {}

std::shared_ptr<ThreadQueueWorker> ThreadQueueRegistry::start(std::string label, CurrentQueues::Kind kind) {
    std::shared_ptr<ThreadQueueWorker> worker;
    if (kind == CurrentQueues::Kind::blocking) {
        worker = std::make_shared<DedicatedQueueWorker>(std::move(label), kind);
    } else {
        worker = std::make_shared<StrandQueueWorker>(std::move(label), pool_);
    }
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
    pool_->shutdown();
}

}  // namespace orvane
