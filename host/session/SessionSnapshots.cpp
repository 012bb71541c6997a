#include "host/session/SessionSnapshots.h"

#include <fmt/format.h>

#include "host/session/GuestPushFilter.h"
#include "host/session/SessionCore.h"

namespace orvane {

SessionSnapshots::SessionSnapshots(SessionCore& core) : core_(core) {}

HostSessionSnapshot SessionSnapshots::makeSnapshot() const {
    auto snapshot = core_.withState([](const SessionState& state) {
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
    const StreamEngineFigures figures = core_.engines.stream->engineFigures();
    snapshot.captureFPS = figures.captureFPS;
    snapshot.encodeMs = figures.encodeMs;
    snapshot.bitrateKbps = figures.bitrateKbps;
    snapshot.activeCodec = figures.activeCodec;
    snapshot.audioCodec = figures.audioCodec;
    return snapshot;
}

void SessionSnapshots::publishSnapshot() { publishSnapshot(makeSnapshot()); }

void SessionSnapshots::publishSnapshot(const HostSessionSnapshot& snapshot) {
    auto onSnapshotUpdated = core_.withState(
        [](const SessionState& state) { return state.isClosed ? nullptr : state.callbacks.onSnapshotUpdated; });
    if (onSnapshotUpdated) onSnapshotUpdated(snapshot);
}

void SessionSnapshots::forceVisualRefresh() {
    const bool streaming =
        core_.withState([](const SessionState& state) { return state.isLive() && state.isStreaming; });
    if (streaming) core_.engines.stream->forceKeyframeOnNextFrame();
}

void SessionSnapshots::pushGuestControlIfInIsolatedSeat(const ControlMessage& message) {
    const bool inSeat = core_.withState([](const SessionState& state) {
        return state.isLive() && state.streaming.activeConfig.mode == CaptureMode::isolatedSeat;
    });
    if (!inSeat) return;
    if (!GuestPushFilter::isRelayable(message)) {
        core_.log(fmt::format("Dropped a {} pushed by the isolated seat's guest: not a message a guest may relay",
                              message.caseName()));
        return;
    }
    (void)core_.sendControl(message);
}

void SessionSnapshots::refreshIsolatedSeatCaptureGeometry() {
    const auto config = core_.withState([](const SessionState& state) -> std::optional<StreamConfig> {
        const auto& active = state.streaming.activeConfig;
        if (!state.isLive() || !state.isStreaming || active.mode != CaptureMode::isolatedSeat) return std::nullopt;
        return active;
    });
    if (!config) return;
    core_.streamExecutor->enqueue([weak = core_.weak_from_this(), config = *config](JobContext& job) {
        if (auto core = weak.lock()) core->engines.stream->applyCapturePipeline(job, config, false, 0, true);
    });
}

void SessionSnapshots::pushIsolatedSeatStatus(const IsolatedSeatStatus& status) {
    if (!core_.isLive()) return;
    (void)core_.sendControl(ControlMessage::IsolatedSeatStatus{status});
}

}  // namespace orvane
