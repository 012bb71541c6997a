#include "host/session/SessionSnapshots.h"

#include <fmt/format.h>

#include "host/session/GuestPushFilter.h"

namespace orvane {

SessionSnapshots::SessionSnapshots(Parts parts) : parts_(parts) {}

HostSessionSnapshot SessionSnapshots::makeSnapshot() const {
    const StreamStateFigures stream = parts_.engines.stream->stateFigures();
    auto snapshot = parts_.lifecycle.withState([&](const SessionState& state) {
        return HostSessionSnapshot{
            .isAuthenticated = state.isAuthenticated,
            .isStreaming = stream.isStreaming,
            .clientDeviceName = state.clientDeviceName,
            .activePath = state.activePath,
            .clientRttMs = stream.clientRttMs,
            .clientLossPct = stream.clientLossRate * 100,
            .clientDecodeMs = stream.clientDecodeMs,
            .clientPresentedFPS = stream.clientPresentedFPS,
            .activeWidth = stream.activeWidth,
            .activeHeight = stream.activeHeight,
            .activeMode = stream.activeMode,
        };
    });
    const StreamEngineFigures figures = parts_.engines.stream->engineFigures();
    snapshot.captureFPS = figures.captureFPS;
    snapshot.encodeMs = figures.encodeMs;
    snapshot.bitrateKbps = figures.bitrateKbps;
    snapshot.sentKbps = figures.sentKbps;
    snapshot.activeCodec = figures.activeCodec;
    snapshot.audioCodec = figures.audioCodec;
    return snapshot;
}

void SessionSnapshots::publishSnapshot() { publishSnapshot(makeSnapshot()); }

void SessionSnapshots::publishSnapshot(const HostSessionSnapshot& snapshot) {
    auto onSnapshotUpdated = parts_.lifecycle.withState(
        [](const SessionState& state) { return state.isClosed ? nullptr : state.callbacks.onSnapshotUpdated; });
    if (onSnapshotUpdated) onSnapshotUpdated(snapshot);
}

void SessionSnapshots::forceVisualRefresh() {
    if (parts_.engines.stream->streamingConfig()) parts_.engines.stream->forceKeyframeOnNextFrame();
}

void SessionSnapshots::pushGuestControlIfInIsolatedSeat(const ControlMessage& message) {
    const bool inSeat = parts_.lifecycle.withState([](const SessionState& state) { return state.isLive(); }) &&
                        parts_.engines.stream->activeCaptureMode() == CaptureMode::isolatedSeat;
    if (!inSeat) return;
    if (!GuestPushFilter::isRelayable(message)) {
        parts_.lifecycle.log(fmt::format(
            "Dropped a {} pushed by the isolated seat's guest: not a message a guest may relay", message.caseName()));
        return;
    }
    (void)parts_.control.sendControl(message);
}

void SessionSnapshots::refreshIsolatedSeatCaptureGeometry() {
    const auto config = parts_.engines.stream->streamingConfig();
    if (!config || config->mode != CaptureMode::isolatedSeat) return;
    parts_.queues.enqueueStreamJob([config = *config](StreamController& stream, JobContext& job) {
        stream.applyCapturePipeline(job, config, false, 0, true);
    });
}

void SessionSnapshots::pushIsolatedSeatStatus(const IsolatedSeatStatus& status) {
    if (!parts_.lifecycle.withState([](const SessionState& state) { return state.isLive(); })) return;
    (void)parts_.control.sendControl(ControlMessage::IsolatedSeatStatus{status});
}

}  // namespace orvane
