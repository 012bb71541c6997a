#include "host/stream/StreamController.h"

#include <utility>

namespace orvane {

namespace {

// Queued configuration jobs give up once the sequence moved on; a rotation
// anchor waiting for them is stale too.
void noteStreamInterruptedLocked(SessionStreamingState& streaming) {
    ++streaming.latestStreamConfigSeq;
    streaming.pendingRotationAnchorWindow.reset();
    streaming.pendingRotationMirrorSnapshot.reset();
}

// The virtual display the session owns, taken so that no later step disposes
// of it twice.
StreamStateAtClose takeOwnership(SessionStreamingState& streaming) {
    return {.createdDisplay = std::exchange(streaming.createdVirtualDisplayForSession, false),
            .mirrorActive = std::exchange(streaming.isVirtualMirrorActiveForSession, false),
            .ownedGeneration = std::exchange(streaming.ownedVirtualDisplayGeneration, std::nullopt)};
}

}  // namespace

bool StreamController::isStreaming() {
    return record().withState([](const StreamStateView& s) { return s.isStreaming; });
}

CaptureMode StreamController::activeCaptureMode() {
    return record().withState([](const StreamStateView& s) { return s.streaming.activeConfig.mode; });
}

std::optional<StreamConfig> StreamController::streamingConfig() {
    return record().withState([](const StreamStateView& s) -> std::optional<StreamConfig> {
        if (!s.isLive() || !s.isStreaming) return std::nullopt;
        return s.streaming.activeConfig;
    });
}

void StreamController::adoptNegotiatedConfig(const StreamConfig& config) {
    record().withState([&](StreamStateView& s) { s.streaming.activeConfig = config; });
}

std::optional<uint64_t> StreamController::admitConfigRequest() {
    return record().withState([](StreamStateView& s) -> std::optional<uint64_t> {
        if (!s.isLive()) return std::nullopt;
        s.streaming.explicitStopRequested = false;
        return ++s.streaming.latestStreamConfigSeq;
    });
}

void StreamController::noteStreamInterrupted(bool explicitStop) {
    record().withState([explicitStop](StreamStateView& s) {
        if (explicitStop) s.streaming.explicitStopRequested = true;
        noteStreamInterruptedLocked(s.streaming);
    });
}

void StreamController::noteUserInteraction(double uptime, bool railFocus) {
    record().withState([uptime, railFocus](StreamStateView& s) {
        if (railFocus) s.streaming.lastRailFocusUptime = uptime;
        s.streaming.lastUserInteractionUptime = uptime;
        s.streaming.pendingRotationAnchorWindow.reset();
        s.streaming.pendingRotationMirrorSnapshot.reset();
    });
}

void StreamController::handleClientFeedback(const ControlMessage::ClientFeedback& feedback, MonotonicTime now) {
    struct Outcome {
        std::optional<int64_t> bitrateKbps{};
        bool keyframe = false;
    };
    // The record's lock stays held across the pacer and the bitrate
    // controller, which take their own locks after it.
    const Outcome outcome = record().withState([&](StreamStateView& s) {
        auto& streaming = s.streaming;
        streaming.lastClientRttMs = feedback.rttMs;
        streaming.lastClientLossRate = feedback.lossRate;
        if (feedback.decodeMs >= 0) streaming.lastClientDecodeMs = feedback.decodeMs;
        if (feedback.receivedFps >= 0) streaming.lastClientPresentedFPS = feedback.receivedFps;
        const bool local = isLocalHighBandwidth(s.activePath);
        // On a local path the LAN link metrics drive the bitrate once they come.
        if (local && streaming.hasReceivedLanLinkMetrics) return Outcome{};
        const int64_t sendKbps = local ? -1 : sampleWanSendRateKbps();
        const auto decision = bitrateFeedback({.rttMs = feedback.rttMs,
                                               .lossRate = feedback.lossRate,
                                               .jitterMs = feedback.jitterMs,
                                               .actualSendKbps = sendKbps});
        return Outcome{.bitrateKbps = decision.bitrateKbps,
                       .keyframe = decision.wantsKeyframe && streaming.claimAbrKeyframe(now)};
    });
    if (!outcome.bitrateKbps) return;
    updateEncoderBitrate(*outcome.bitrateKbps);
    if (outcome.keyframe) requestKeyframe(false);
}

StreamStateFigures StreamController::stateFigures() {
    return record().withState([](const StreamStateView& s) {
        const auto& streaming = s.streaming;
        const auto& config = streaming.activeConfig;
        return StreamStateFigures{
            .isStreaming = s.isStreaming,
            .activeMode = config.mode,
            // Before the first frame the negotiated size is all there is.
            .activeWidth = streaming.activePixelWidth < 1 ? config.width : streaming.activePixelWidth,
            .activeHeight = streaming.activePixelHeight < 1 ? config.height : streaming.activePixelHeight,
            .clientRttMs = streaming.lastClientRttMs,
            .clientLossRate = streaming.lastClientLossRate,
            .clientDecodeMs = streaming.lastClientDecodeMs,
            .clientPresentedFPS = streaming.lastClientPresentedFPS,
        };
    });
}

StreamStateAtClose StreamController::takeStateAtClose() {
    return record().withState([](StreamStateView& s) {
        StreamStateAtClose taken = takeOwnership(s.streaming);
        taken.explicitStopRequested = std::exchange(s.streaming.explicitStopRequested, false);
        s.isStreaming = false;
        s.streaming.activeSplitLayout.reset();
        return taken;
    });
}

void StreamController::resetStreamBookkeeping() {
    record().withState([](StreamStateView& s) {
        auto& streaming = s.streaming;
        // Stream jobs still queued find their sequence stale and give up.
        ++streaming.latestStreamConfigSeq;
        streaming.activeTransitionDepth = 0;
        streaming.streamRecoveryTimestamps.clear();
        streaming.pendingDisplayListBroadcast = false;
        streaming.pendingRotationAnchorWindow.reset();
        streaming.pendingRotationMirrorSnapshot.reset();
    });
}

void StreamController::noteSessionDisplaced() {
    record().withState([](StreamStateView& s) { s.isStreaming = false; });
}

StreamStateAtClose StreamController::takeVirtualDisplayOwnership() {
    return record().withState([](StreamStateView& s) { return takeOwnership(s.streaming); });
}

}  // namespace orvane
