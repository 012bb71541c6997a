#include "host/session/SessionSnapshots.h"

#include <fmt/format.h>

#include "host/session/GuestPushFilter.h"

namespace orvane {

SessionSnapshots::SessionSnapshots(SnapshotPort& port) : port_(port) {}

HostSessionSnapshot SessionSnapshots::makeSnapshot() const {
    auto snapshot = port_.withState([](const SessionState& state) {
        const auto& streaming = state.streaming;
        const auto& config = streaming.activeConfig;
        return HostSessionSnapshot{
            .isAuthenticated = state.isAuthenticated,
            .isStreaming = state.isStreaming,
            .clientDeviceName = state.clientDeviceName,
            .activePath = state.activePath,
            .clientRttMs = streaming.lastClientRttMs,
            .clientLossPct = streaming.lastClientLossRate * 100,
            .clientDecodeMs = streaming.lastClientDecodeMs,
            .clientPresentedFPS = streaming.lastClientPresentedFPS,
            // Before the first frame the negotiated size is all there is.
            .activeWidth = streaming.activePixelWidth < 1 ? config.width : streaming.activePixelWidth,
            .activeHeight = streaming.activePixelHeight < 1 ? config.height : streaming.activePixelHeight,
            .activeMode = config.mode,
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
    const bool streaming =
        port_.withState([](const SessionState& state) { return state.isLive() && state.isStreaming; });
    if (streaming) port_.stream().forceKeyframeOnNextFrame();
}

void SessionSnapshots::pushGuestControlIfInIsolatedSeat(const ControlMessage& message) {
    const bool inSeat = port_.withState([](const SessionState& state) {
        return state.isLive() && state.streaming.activeConfig.mode == CaptureMode::isolatedSeat;
    });
    if (!inSeat) return;
    if (!GuestPushFilter::isRelayable(message)) {
        port_.log(fmt::format("Dropped a {} pushed by the isolated seat's guest: not a message a guest may relay",
                              message.caseName()));
        return;
    }
    port_.sendControl(message);
}

void SessionSnapshots::refreshIsolatedSeatCaptureGeometry() {
    const auto config = port_.withState([](const SessionState& state) -> std::optional<StreamConfig> {
        const auto& active = state.streaming.activeConfig;
        if (!state.isLive() || !state.isStreaming || active.mode != CaptureMode::isolatedSeat) return std::nullopt;
        return active;
    });
    if (!config) return;
    port_.enqueueStreamJob([config = *config](StreamController& stream, JobContext& job) {
        stream.applyCapturePipeline(job, config, false, 0, true);
    });
}

void SessionSnapshots::pushIsolatedSeatStatus(const IsolatedSeatStatus& status) {
    if (!port_.withState([](const SessionState& state) { return state.isLive(); })) return;
    port_.sendControl(ControlMessage::IsolatedSeatStatus{status});
}

}  // namespace orvane
