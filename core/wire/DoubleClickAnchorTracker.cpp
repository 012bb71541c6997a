#include "core/wire/DoubleClickAnchorTracker.h"

#include <algorithm>
#include <cmath>

namespace orvane {

void DoubleClickAnchorTracker::reset() {
    lastClickTimestamp = -1;
    hasAnchor = false;
    consecutiveClickCount = 0;
}

// Every comparison is written so that a NaN anywhere makes it false.
bool DoubleClickAnchorTracker::joinsSeries(double viewX, double viewY, double timestamp, double maxInterval,
                                           double maxDistancePt) const {
    if (!hasAnchor || !(lastClickTimestamp >= 0)) return false;
    const double elapsed = timestamp - lastClickTimestamp;
    const double distance = std::hypot(viewX - anchorViewX, viewY - anchorViewY);
    return elapsed >= 0 && elapsed < maxInterval && distance < maxDistancePt;
}

std::optional<DoubleClickAnchorTracker::NormalizedPoint> DoubleClickAnchorTracker::activeAnchorIfWithinWindow(
    double viewX, double viewY, double timestamp, double maxInterval, double maxDistancePt) const {
    if (!joinsSeries(viewX, viewY, timestamp, maxInterval, maxDistancePt)) return std::nullopt;
    return NormalizedPoint{anchorNormalizedX, anchorNormalizedY};
}

DoubleClickAnchorTracker::ResolvedClick DoubleClickAnchorTracker::registerClick(double viewX, double viewY,
                                                                                double normX, double normY,
                                                                                double timestamp, double maxInterval,
                                                                                double maxDistancePt) {
    if (joinsSeries(viewX, viewY, timestamp, maxInterval, maxDistancePt)) {
        consecutiveClickCount = std::min<uint8_t>(consecutiveClickCount + 1, maxClickCount);
        lastClickTimestamp = timestamp;
        return {consecutiveClickCount, anchorNormalizedX, anchorNormalizedY, true};
    }
    lastClickTimestamp = timestamp;
    anchorViewX = viewX;
    anchorViewY = viewY;
    anchorNormalizedX = normX;
    anchorNormalizedY = normY;
    hasAnchor = true;
    consecutiveClickCount = 1;
    return {1, normX, normY, false};
}

}  // namespace orvane
