#include "host/stream/StreamStatistics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "host/stream/StreamSender.h"

namespace orvane {

namespace {

// A figure rounded to the nearest whole number, halves away from zero. Kept
// in floating point so that a client's absurd round-trip time prints as what
// it is instead of overflowing an integer.
std::string rounded(double value) { return fmt::format("{:.0f}", std::round(value) + 0.0); }

bool isReportTick(uint64_t count, uint64_t every) { return count == 1 || count % every == 0; }

}  // namespace

StreamStatistics::StreamStatistics(StreamSessionPort& session, StreamState& state, StreamSender& sender, Hooks hooks,
                                   Params params)
    : session_(session), state_(state), sender_(sender), hooks_(std::move(hooks)), params_(params) {}

// --- Link feedback.

void StreamStatistics::handleLanLinkMetrics(const LanLinkMetrics& metrics) {
    // The pacer's lock is never taken under the state lock: read it first.
    MacLanVideoPacer& pacer = sender_.lanVideoPacer();
    const double backlogMs = pacer.debugState().queuedDurationMs;
    const double actualSendKbps = pacer.sampleSendRateKbps();
    const auto controller = sender_.abrController();
    const MonotonicTime now = session_.runtime().clock().monotonicNow();
    struct Taken {
        LanBitrateDecision decision;
        bool keyframe = false;
    };
    const auto taken = state_.withState([&](StreamStateView& state) -> std::optional<Taken> {
        if (!isLocalHighBandwidth(state.activePath) || !state.isStreaming || state.isClosed) return std::nullopt;
        auto& streaming = state.streaming;
        streaming.hasReceivedLanLinkMetrics = true;
        if (!controller) return std::nullopt;
        const int64_t fps = std::max<int64_t>(streaming.activeConfig.fps, params_.minBacklogFps);
        const auto decision = controller->onLanQualitySample({
            .rawWireLoss = metrics.rawWireLoss,
            .effectiveFrameDropRate = metrics.effectiveFrameDropRate,
            .rttP90Ms = metrics.rttP90Ms,
            .rttBaselineP10Ms = metrics.rttBaselineP10Ms,
            .jitterP90Ms = metrics.jitterP90Ms,
            .pacerBacklogBelowOneFrame = backlogMs < 1000.0 / static_cast<double>(fps),
            .metricsValid = metrics.metricsValid,
            .actualSendKbps = actualSendKbps,
        });
        return Taken{.decision = decision,
                     .keyframe = decision.shouldRequestKeyframe && streaming.claimAbrKeyframe(now)};
    });
    if (!taken) return;
    pacer.setRateLimitBps(static_cast<double>(lanPacerRateKbps(taken->decision, params_)) * 1000.0);
    if (hooks_.updateEncoderBitrate) hooks_.updateEncoderBitrate(taken->decision.encodeBitrateKbps);
    if (taken->keyframe) sender_.requestKeyframe(false);
}

int64_t StreamStatistics::lanPacerRateKbps(const LanBitrateDecision& decision, const Params& params) {
    const bool parity = decision.pFrameFecRatio > 0;
    const int64_t floorKbps = parity ? params.lanRateFloorWithParityKbps : params.lanRateFloorWithoutParityKbps;
    const int64_t budgetKbps = decision.totalWireBudgetKbps;
    if (budgetKbps < params.minUsableWireBudgetKbps) return floorKbps;
    const double factor = parity ? params.lanRateFactorWithParity : params.lanRateFactorWithoutParity;
    const auto scaledKbps = static_cast<int64_t>(static_cast<double>(budgetKbps) * factor);
    return std::min(std::max(scaledKbps, floorKbps), params.lanRateCapKbps);
}

// --- Inactivity.

StreamStatistics::Inactivity StreamStatistics::checkClientInactivityLocked(const StreamStateView& state,
                                                                           MonotonicTime now, const Params& params) {
    if (!state.isAuthenticated || state.isClosed) return {};
    const double idleSeconds = std::chrono::duration<double>(now - state.lastClientActivityTime).count();
    const std::chrono::seconds limit = !state.isStreaming                       ? params.notStreamingIdleLimit
                                       : isLocalHighBandwidth(state.activePath) ? params.localStreamingIdleLimit
                                                                                : params.remoteStreamingIdleLimit;
    return {.close = idleSeconds >= static_cast<double>(limit.count()), .idleSeconds = idleSeconds};
}

std::string StreamStatistics::inactivityReason(double idleSeconds) {
    return fmt::format("客户端超过 {:.0f} 秒无心跳响应，已自动断开并恢复本机声音", std::trunc(idleSeconds) + 0.0);
}

// --- The tick.

void StreamStatistics::statsTimerTick() {
    const MonotonicTime now = session_.runtime().clock().monotonicNow();
    const Inactivity inactivity = state_.withState(
        [&](const StreamStateView& state) { return checkClientInactivityLocked(state, now, params_); });
    if (inactivity.close) {
        // The client may come back: its workspace waits for the grace period.
        session_.closeKeepingWorkspace(inactivityReason(inactivity.idleSeconds));
        return;
    }
    const int64_t sentKbps = sender_.sentKbps();
    const HostSessionSnapshot snapshot = session_.makeSnapshot();
    if (snapshot.isStreaming) reportStreamingTick(snapshot, sentKbps);
    session_.publishSnapshot(snapshot);
}

void StreamStatistics::reportStreamingTick(const HostSessionSnapshot& snapshot, int64_t sentKbps) {
    const int64_t droppedFrames = encoderDroppedFrames();
    sendHostStats(snapshot, droppedFrames);
    const bool local = isLocalHighBandwidth(snapshot.activePath);
    struct Counts {
        uint64_t wan = 0;
        uint64_t stats = 0;
    };
    const Counts counts = state_.withState([&](StreamStateView& state) {
        auto& streaming = state.streaming;
        if (!local) ++streaming.wanStatsLogTick;
        ++streaming.lanStatsLogTick;
        return Counts{.wan = local ? 0 : streaming.wanStatsLogTick, .stats = streaming.lanStatsLogTick};
    });
    if (!local && isReportTick(counts.wan, params_.wanLogEveryTicks)) session_.log(wanLine(snapshot));
    if (isReportTick(counts.stats, params_.statsLogEveryTicks))
        session_.log(statsLine(snapshot, droppedFrames, sentKbps));
    if (++streamingTicks_ % params_.focusReconcileEveryTicks == 0) queueFocusReconcile();
}

void StreamStatistics::reportHostStats() {
    // The snapshot reads the session's state: made on its control queue, not
    // in the stream job that asks.
    session_.onControlQueue([this, weak = session_.weakSession()] {
        const auto session = weak.lock();
        if (!session) return;
        const HostSessionSnapshot snapshot = session_.makeSnapshot();
        sendHostStats(snapshot);
        session_.publishSnapshot(snapshot);
    });
}

void StreamStatistics::sendHostStats(const HostSessionSnapshot& snapshot) {
    sendHostStats(snapshot, encoderDroppedFrames());
}

void StreamStatistics::sendHostStats(const HostSessionSnapshot& snapshot, int64_t droppedFrames) {
    session_.sendControl(ControlMessage::HostStats{.encodeMs = snapshot.encodeMs,
                                                   .captureFps = snapshot.captureFPS,
                                                   .bitrateKbps = snapshot.bitrateKbps,
                                                   .droppedFrames = droppedFrames,
                                                   .activeWidth = snapshot.activeWidth,
                                                   .activeHeight = snapshot.activeHeight});
}

std::string StreamStatistics::wanLine(const HostSessionSnapshot& snapshot) const {
    const auto controller = sender_.abrController();
    const double fecRatio = controller ? controller->currentFecRatio() : 0;
    const auto pacer = sender_.wanVideoPacer().debugState();
    return fmt::format(
        "[WAN] path={} res={}x{} capFps={} cliFps={} br={:.1f}M rtt={}ms loss={:.1f}% fec={}% pacerBacklog={:.1f}ms "
        "pDrop={}",
        toString(snapshot.activePath), snapshot.activeWidth, snapshot.activeHeight, rounded(snapshot.captureFPS),
        rounded(snapshot.clientPresentedFPS), static_cast<double>(snapshot.bitrateKbps) / 1000.0,
        rounded(snapshot.clientRttMs), snapshot.clientLossPct, rounded(fecRatio * 100), pacer.queuedDurationMs,
        pacer.totalDroppedFrames);
}

std::string StreamStatistics::statsLine(const HostSessionSnapshot& snapshot, int64_t droppedFrames, int64_t sentKbps) {
    return fmt::format("[STATS] res={}x{} capFps={} enc={:.1f}ms br={:.1f}M target={:.1f}M cliFps={} drop={}",
                       snapshot.activeWidth, snapshot.activeHeight, rounded(snapshot.captureFPS), snapshot.encodeMs,
                       static_cast<double>(sentKbps) / 1000.0, static_cast<double>(snapshot.bitrateKbps) / 1000.0,
                       rounded(snapshot.clientPresentedFPS), droppedFrames);
}

void StreamStatistics::queueFocusReconcile() {
    if (!hooks_.reconcileFocusWithFrontmostApp) return;
    session_.semanticQueue()->async([weak = session_.weakSession(), reconcile = hooks_.reconcileFocusWithFrontmostApp] {
        if (auto session = weak.lock()) reconcile();
    });
}

int64_t StreamStatistics::encoderDroppedFrames() const {
    return hooks_.encoderDroppedFrames ? hooks_.encoderDroppedFrames() : 0;
}

}  // namespace orvane
