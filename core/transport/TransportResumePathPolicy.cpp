#include "core/transport/TransportResumePathPolicy.h"

namespace orvane {

bool TransportResumePathPolicy::shouldUseFastPunchResume(const FastResumeInput& input) {
    const bool punchedOrRelayed =
        input.lastPathKind == NetworkPathKind::ipv4Punch || input.lastPathKind == NetworkPathKind::encryptedRelay;
    return input.preferFastResume && input.isCellularOnly && input.isSameHost && !input.hasFastTarget &&
           punchedOrRelayed;
}

bool TransportResumePathPolicy::didMediumChangeDuringBackground(const MediumChangeInput& input) {
    if (input.flagFromCallback) return true;
    if (!input.cellularBeforeBackground || !input.liveCellularNow) return false;
    return *input.cellularBeforeBackground != *input.liveCellularNow;
}

}  // namespace orvane
