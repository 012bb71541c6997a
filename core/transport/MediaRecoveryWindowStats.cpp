#include "core/transport/MediaRecoveryWindowStats.h"

#include <algorithm>

namespace orvane {

double MediaRecoveryWindowStats::effectiveFrameDropRate() const {
    const int expected = expectedFrames();
    if (expected <= 0) return -1;
    return std::clamp(double(unhealedDroppedFrames) / double(expected), 0.0, 1.0);
}

double MediaRecoveryWindowStats::fecRecoveryRate() const {
    const int losses = fecRecoveredShards + nackRecoveredShards + unhealedMissingShards;
    if (losses <= 0) return -1;
    return std::clamp(double(fecRecoveredShards) / double(losses), 0.0, 1.0);
}

}  // namespace orvane
