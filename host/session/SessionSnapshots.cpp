#include "host/session/SessionSnapshots.h"

#include <fmt/format.h>

#include "host/session/GuestPushFilter.h"

namespace orvane {

SessionSnapshots::SessionSnapshots(SnapshotPort& port) : port_(port) {}

HostSessionSnapshot SessionSnapshots::makeSnapshot() const {
    const StreamStateFigures stream = port_.stream().stateFigures();
    auto snapshot = port_.withState([&](const SessionState& state) {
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
    const StreamEngineFigures figures = port_.stream().engineFigures();
    snapshot.captureFPS = figures.captureFPS;
    snapshot.encodeMs = figures.encodeMs;
    snapshot.bitrateKbps = figures.bitrateKbps;
    snapshot.activeCodec = figures.activeCodec;
    snapshot.audioCodec = figures.audioCodec;
    return snapshot;
}

void SessionSnapshots::publishSnapshot() { publishSnapshot(makeSnapshot()); }

void SessionSnapshots::publishSnapshot(const HostSessionSnapshot& snapshot) {
    auto onSnapshotUpdated = port_.withState(
        [](const SessionState& state) { return state.isClosed ? nullptr : state.callbacks.onSnapshotUpdated; });
    if (onSnapshotUpdated) onSnapshotUpdated(snapshot);
}

void SessionSnapshots::forceVisualRefresh() {
    if (port_.stream().streamingConfig()) port_.stream().forceKeyframeOnNextFrame();
}

void SessionSnapshots::pushGuestControlIfInIsolatedSeat(const ControlMessage& message) {
    const bool inSeat = port_.withState([](const SessionState& state) { return state.isLive(); }) &&
                        port_.stream().activeCaptureMode() == CaptureMode::isolatedSeat;
    if (!inSeat) return;
    if (!GuestPushFilter::isRelayable(message)) {
        port_.log(fmt::format("Dropped a {} pushed by the isolated seat's guest: not a message a guest may relay",
                              message.caseName()));
        return;
    }
    port_.sendControl(message);
}

void SessionSnapshots::refreshIsolatedSeatCaptureGeometry() {
    const auto config = port_.stream().streamingConfig();
    if (!config || config->mode != CaptureMode::isolatedSeat) return;
    port_.enqueueStreamJob([config = *config](StreamController& stream, JobContext& job) {
        stream.applyCapturePipeline(job, config, false, 0, true);
    });
}

void SessionSnapshots::pushIsolatedSeatStatus(const IsolatedSeatStatus& status) {
    if (!port_.withState([](const SessionState& state) { return state.isLive(); })) return;
    port_.sendControl(ControlMessage::IsolatedSeatStatus{status});
}

}  // namespace orvane
