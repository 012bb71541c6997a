#include "core/transport/DecodeOutputBackpressurePolicy.h"

#include <algorithm>
#include <cmath>

namespace orvane {

DecodeOutputBackpressurePolicy::DecodeOutputBackpressurePolicy(int64_t minimumBacklogToSkip,
                                                               int64_t maxConsecutiveSkips, double stallGuardMs,
                                                               double overloadFactor)
    : minimumBacklogToSkip_(std::max<int64_t>(minimumBacklogToSkip, 1)),
      maxConsecutiveSkips_(std::max<int64_t>(maxConsecutiveSkips, 1)),
      stallGuardMs_(std::fmax(stallGuardMs, 16)),
      overloadFactor_(std::fmax(overloadFactor, 1)) {}

bool DecodeOutputBackpressurePolicy::shouldSkipOutput(const SkipInput& input) const {
    return !input.isKeyframe && input.presentationBacklog >= minimumBacklogToSkip_ &&
           input.consecutiveSkips < maxConsecutiveSkips_ && input.msSinceLastOutput < stallGuardMs_ &&
           input.refreshHz > 0 && input.arrivalRateHz >= overloadFactor_ * input.refreshHz;
}

}  // namespace orvane
