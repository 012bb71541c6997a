#include "host/server/ServerQueue.h"

namespace orvane {

ServerQueue makeServerQueue(Runtime& runtime) {
    auto queue = runtime.makeQueue("com.vardel.orvane.host.server", QualityOfService::userInteractive);
    auto signal = runtime.makeSignal();
    return {std::move(queue), [signal](std::chrono::nanoseconds duration) {
                // Nobody notifies this signal: the wait is a plain sleep.
                (void)signal->waitFor(duration);
                return true;
            }};
}

}  // namespace orvane
