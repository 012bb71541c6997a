#include "core/transport/ClientResumePolicy.h"

namespace orvane {

bool ClientResumePolicy::requiresCleanRebuild(ForegroundResumeAction action) {
    return action == ForegroundResumeAction::rebuildImmediately ||
           action == ForegroundResumeAction::rebuildWithoutProbe;
}

ClientResumePolicy::ForegroundResumeAction ClientResumePolicy::decideForegroundResume(
    const ForegroundResumeInput& input) {
    if (!input.wasBackgrounded) return ForegroundResumeAction::none;
    if (!input.isConnectedOrStreaming || input.mediumChangedWhileBackgrounded) {
        return ForegroundResumeAction::rebuildImmediately;
    }
    // After this long a socket is no longer trusted enough to probe first.
    if (input.backgroundDwellSeconds > trustedSocketBackgroundSeconds ||
        input.secondsSinceLastInboundPacket > trustedSocketBackgroundSeconds) {
        return ForegroundResumeAction::rebuildWithoutProbe;
    }
    return ForegroundResumeAction::reuseLiveSocket;
}

bool ClientResumePolicy::shouldRebuildTransport(const TransportRebuildInput& input) {
    if (!input.wasBackgrounded) return false;
    if (!input.isConnectedOrStreaming) return true;
    return input.backgroundDwellSeconds >= hardRebuildBackgroundSeconds ||
           input.secondsSinceLastInboundPacket > hardRebuildBackgroundSeconds;
}

ClientResumePolicy::ForegroundResumeAction ClientResumePolicy::resolveLiveProbeOutcome(bool receivedInboundPacket) {
    return receivedInboundPacket ? ForegroundResumeAction::reuseLiveSocket : ForegroundResumeAction::rebuildImmediately;
}

}  // namespace orvane
