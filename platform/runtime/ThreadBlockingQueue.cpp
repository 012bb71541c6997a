#include "platform/runtime/ThreadBlockingQueue.h"

#include <utility>

#include "core/common/Check.h"

namespace orvane {

ThreadBlockingQueue::ThreadBlockingQueue(std::shared_ptr<ThreadQueue> queue, std::stop_token stop)
    : queue_(std::move(queue)), sleeper_(std::make_shared<CondVarSignal>(std::move(stop))) {}

bool ThreadBlockingQueue::sleepFor(std::chrono::nanoseconds duration) {
    ORVANE_CHECK(isCurrent()) << "sleepFor() on blocking queue '" << label() << "' from outside its tasks";
    const auto sleeper = sleeper_;
    return sleeper->waitFor(duration) != WaitResult::stopped;
}

}  // namespace orvane
