#include "core/transport/LanKeepaliveAndQoSPolicy.h"

namespace orvane {

int LanKeepaliveAndQoSPolicy::pingIntervalMs(const PingInput& input) {
    if (input.isBackgroundPaused) return 2000;
    if (input.isUSB) return 250;
    return input.isLocalHighBandwidth ? 40 : 150;
}

bool LanKeepaliveAndQoSPolicy::shouldRecordRTTSample(double nowWall, double lastRecordedWall, double minIntervalSec) {
    return lastRecordedWall <= 0 || nowWall - lastRecordedWall >= minIntervalSec;
}

}  // namespace orvane
