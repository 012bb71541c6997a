#include "core/transport/CaptureCadencePolicy.h"

namespace orvane {

int CaptureCadencePolicy::minimumIntervalFPS(int targetFPS, bool isolatedSeat) {
    if (isolatedSeat || targetFPS == 60) return 62;
    if (targetFPS >= 120) return 125;
    if (targetFPS <= 30) return 30;
    return targetFPS;
}

double CaptureCadencePolicy::minimumFrameIntervalSeconds(int targetFPS, bool isolatedSeat) {
    return 1.0 / minimumIntervalFPS(targetFPS, isolatedSeat);
}

}  // namespace orvane
