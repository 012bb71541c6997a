#include "platform/runtime/SystemClock.h"

#include <chrono>

namespace orvane {

uint64_t SystemClock::monotonicNs() const
{
    const auto sinceOrigin = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceOrigin).count());
}

int64_t SystemClock::wallMs() const
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
}

} // namespace orvane
