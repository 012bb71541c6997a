#include "platform/runtime/SystemClock.h"

#include <chrono>
#include <limits>

namespace orvane {

uint64_t SystemClock::monotonicNs() const {
    const auto sinceOrigin = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceOrigin).count());
}

int64_t SystemClock::wallMs() const {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
}

int64_t SystemClock::wallUs() const {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
}

std::optional<std::chrono::steady_clock::time_point> SystemClock::steadyTimePoint(uint64_t deadlineNs) {
    if (deadlineNs > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(deadlineNs))));
}

}  // namespace orvane
