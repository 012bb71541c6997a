#include "core/transport/VideoFreezeWatchdogPolicy.h"

namespace orvane {
namespace {

// Packets that arrived within this time while nothing decodes mean the
// decoder, not the path, is stuck.
constexpr double packetsFlowingWithinSec = 1;

double nonNegative(double value) { return value > 0 ? value : 0; }

}  // namespace

double VideoFreezeWatchdogPolicy::effectiveReportedFPS(double presentedFps, double hostCaptureFps,
                                                       bool hasPresentedVideoInSession, double streamingDurationSec) {
    if (presentedFps > 0 || hasPresentedVideoInSession) return nonNegative(presentedFps);
    return streamingDurationSec < startupFallbackWindowSec ? nonNegative(hostCaptureFps) : 0;
}

VideoFreezeWatchdogPolicy::Evaluation VideoFreezeWatchdogPolicy::evaluate(const Input& in) {
    const double d = in.timeSinceLastDecodedFrameSec;
    const double p = in.timeSinceLastVideoPacketSec;
    const bool pastStartup = in.streamingDurationSec >= startupFallbackWindowSec || in.hasPresentedVideoInSession;
    if (!(in.isStreamingActive && in.hostCaptureFps >= activeHostCaptureThresholdFps && pastStartup &&
          d >= freezeStallThresholdSec)) {
        return {};
    }
    Evaluation evaluation{.isFrozen = true, .videoStallDurationMs = d * 1000};
    const bool decoderStuck = p < packetsFlowingWithinSec && d >= decoderResetThresholdSec &&
                              in.timeSinceLastDecoderResetSec >= decoderResetMinIntervalSec;
    evaluation.shouldResetDecoderAndReassembler = decoderStuck;
    evaluation.shouldRequestKeyframe = decoderStuck || in.timeSinceLastPLIRequestSec >= watchdogPLIMinIntervalSec;
    evaluation.shouldRepunchUDP = !in.isUSB && in.isWAN && d >= udpRepunchThresholdSec && p >= udpRepunchThresholdSec &&
                                  in.timeSinceLastUDPRepunchSec >= udpRepunchMinIntervalSec;
    return evaluation;
}

}  // namespace orvane
