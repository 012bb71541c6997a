#include "core/transport/LatestFrameConvergencePolicy.h"

#include <algorithm>
#include <cstdint>

namespace orvane {

LatestFrameConvergencePolicy::LatestFrameConvergencePolicy(int maxDepth) : maxDepth_(std::max(maxDepth, 1)) {}

int LatestFrameConvergencePolicy::overflowDiscardCount(int queuedCount) const {
    // The room kept for the new frame is at most maxDepth − 1, so the result
    // never exceeds queuedCount and fits an int.
    const int64_t discard = int64_t{queuedCount} - std::max(maxDepth_ - 1, 0);
    return static_cast<int>(std::max<int64_t>(discard, 0));
}

int LatestFrameConvergencePolicy::popSkipCount(int queuedCount, int reserve) {
    if (queuedCount <= 0) return 0;
    return std::max(queuedCount - 1 - (reserve > 0 ? 1 : 0), 0);
}

}  // namespace orvane
