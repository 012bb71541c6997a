#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/runtime/Runtime.h"

namespace orvane {

// The server's queue. Its grace teardown pauses between steps, so it is a
// blocking queue: sleeps are real on a ThreadRuntime and virtual on a
// VirtualRuntime. Made in this one place.
struct ServerQueue {
    std::shared_ptr<SerialQueue> queue;
    // Sleeps inside a task of `queue`; false when the runtime is stopping and
    // the task should give up.
    std::function<bool(std::chrono::nanoseconds duration)> sleepFor;
};

ServerQueue makeServerQueue(Runtime& runtime);

}  // namespace orvane
