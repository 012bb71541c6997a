#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/control/LanLinkMetrics.h"
#include "core/transport/AdaptiveBitrateController.h"
#include "host/api/HostSessionSnapshot.h"
#include "host/stream/StreamSessionPort.h"
#include "host/stream/StreamState.h"

namespace orvane {

class StreamSender;

// The limits and rates of StreamStatistics.
struct StreamStatisticsParams {
    // Silence that closes a client: streaming on a local high-bandwidth
    // path, streaming on any other path, connected but not streaming.
    std::chrono::seconds localStreamingIdleLimit{12};
    std::chrono::seconds remoteStreamingIdleLimit{45};
    std::chrono::seconds notStreamingIdleLimit{300};
    // The LAN pacer's wire rate from the controller's wire budget B:
    // B × 1.6 with P-frame parity on (room for parity and bursts), B × 2.2
    // with it off, never below the floor of its kind, never above the
    // cap. A 50000 kbps budget paces at 80000 (parity on) or 110000.
    int64_t minUsableWireBudgetKbps = 1000;  // below: the floor alone
    double lanRateFactorWithParity = 1.6;
    double lanRateFactorWithoutParity = 2.2;
    int64_t lanRateFloorWithParityKbps = 65000;
    int64_t lanRateFloorWithoutParityKbps = 110000;
    int64_t lanRateCapKbps = 150000;
    // A backlog below one frame period at this frame rate or more counts
    // as empty for the controller.
    int minBacklogFps = 30;
    // Statistics lines and the focus check come every this many ticks.
    uint64_t wanLogEveryTicks = 5;
    uint64_t statsLogEveryTicks = 3;
    uint64_t focusReconcileEveryTicks = 3;
};

// The two feedback loops of a streaming session.
//
// Link feedback: on a local high-bandwidth path the client reports its link
// once a second (`lanLinkMetrics`); each report, with the LAN pacer's backlog
// and measured send rate, becomes one sample for the bitrate controller, whose
// decision sets the LAN pacer's wire rate, the encoder's bitrate and, spaced
// by 2 s, a keyframe. The client's `clientFeedback` is the stream
// controller's; both share the controller and the keyframe spacing
// (SessionStreamingState).
//
// Statistics tick: once a second (the session's stats timer, on the control
// queue) a client that has gone silent is closed, keeping its workspace for
// the grace period; otherwise a streaming session sends the client
// `hostStats`, writes "[WAN]" and "[STATS]" lines to the session's log and,
// every third streaming tick, asks for the focus state to be reconciled; and
// every tick publishes the snapshot to the dashboard.
//
// It decides rates, spacing and when to close; the controller computes the
// decisions, the sender owns the pacers and the keyframe gate, the encoder
// and the focus probe are reached through hooks.
//
// Every member may be called from any thread, never with the record's lock held;
// statsTimerTick comes only from the session's one stats timer, so ticks
// never overlap.
class StreamStatistics {
  public:
    // What the statistics need of engines that are not the sender's. Each
    // may be absent: a count of 0, no bitrate change, no focus check.
    struct Hooks {
        // The video encoder's count of frames it dropped (under its lock).
        std::function<int64_t()> encoderDroppedFrames{};
        // The video encoder's new target bitrate.
        std::function<void(int64_t kbps)> updateEncoderBitrate{};
        // Brings the pushed focus state in line with the frontmost app; run
        // on the session's semantic queue while the session lives.
        std::function<void()> reconcileFocusWithFrontmostApp{};
    };

    using Params = StreamStatisticsParams;

    // What the inactivity check found.
    struct Inactivity {
        bool close = false;
        double idleSeconds = 0;
        friend bool operator==(const Inactivity&, const Inactivity&) = default;
    };

    StreamStatistics(StreamSessionPort& session, StreamState& state, StreamSender& sender, Hooks hooks,
                     Params params = {});

    // One `lanLinkMetrics` report from the dispatcher. Ignored without a
    // trace unless the path is local high-bandwidth, the session streams and
    // is open.
    void handleLanLinkMetrics(const LanLinkMetrics& metrics);

    // The statistics timer's tick, on the control queue.
    void statsTimerTick();

    // Sends the client `hostStats` built from `snapshot` and the encoder's
    // dropped-frame count. The tick's report and the capture pipeline's.
    void sendHostStats(const HostSessionSnapshot& snapshot);
    // The capture pipeline's report once a start or update took: a fresh
    // snapshot, sent as `hostStats` and published to the dashboard, made on
    // the session's control queue.
    void reportHostStats();

    // With the state lock held: whether the client has been silent past the
    // limit of its state at `now`, and for how long. Not
    // authenticated or closed: never.
    [[nodiscard]] static Inactivity checkClientInactivityLocked(const StreamStateView& state, MonotonicTime now,
                                                                const Params& params = {});

    // The LAN pacer's wire rate for a controller decision.
    [[nodiscard]] static int64_t lanPacerRateKbps(const LanBitrateDecision& decision, const Params& params = {});

    // The close reason for a client silent this long (whole seconds, cut).
    [[nodiscard]] static std::string inactivityReason(double idleSeconds);

  private:
    // Log lines from the snapshot and the figures read beside it.
    std::string wanLine(const HostSessionSnapshot& snapshot) const;
    // `sentKbps`: the sender's measured rate over the last second.
    static std::string statsLine(const HostSessionSnapshot& snapshot, int64_t droppedFrames, int64_t sentKbps);
    void sendHostStats(const HostSessionSnapshot& snapshot, int64_t droppedFrames);
    void reportStreamingTick(const HostSessionSnapshot& snapshot, int64_t sentKbps);
    void queueFocusReconcile();
    int64_t encoderDroppedFrames() const;

    StreamSessionPort& session_;
    StreamState& state_;
    StreamSender& sender_;
    const Hooks hooks_;
    const Params params_;
    uint64_t streamingTicks_ = 0;  // the timer's own count; ticks never overlap
};

}  // namespace orvane
