#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/control/FocusedElementState.h"
#include "core/control/NetworkPathKind.h"
#include "core/control/SplitStageLayout.h"
#include "core/control/StreamConfig.h"
#include "core/control/WindowInfo.h"
#include "core/control/WindowRailSnapshot.h"
#include "core/rail/OVRailWindowItem.h"
#include "host/api/AppCatalogInterface.h"
#include "host/workspace/WorkspaceStreamPort.h"
#include "platform/net/UdpFlow.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/TimerSource.h"

namespace orvane {

// What a finished configuration job takes back of the rotation it began.
struct RotationResumeState {
    std::optional<OVRailWindowItem> anchor{};
    bool wasPaused = false;
    std::optional<MirrorRefitRequest> mirrorRefit{};
    friend bool operator==(const RotationResumeState&, const RotationResumeState&) = default;
};

// The stream's record of a session: the stream configuration, the virtual
// display it owns, the media send state, client feedback and the focus, rail
// and rotation bookkeeping. It lives in the stream controller's StreamState,
// under that lock; the session reaches it only through the controller's
// narrow calls.
//
// Times named `…Time` are seconds of the monotonic media clock; `…Uptime`
// seconds of system uptime (the same time line here).
struct SessionStreamingState {
    // Stream configuration.
    StreamConfig activeConfig{};
    std::optional<SplitStageLayout> activeSplitLayout{};
    uint64_t latestStreamConfigSeq = 0;  // queued stream jobs give up once it moved on
    int activeTransitionDepth = 0;
    bool explicitStopRequested = false;  // the client sent stopStream
    bool didPauseInCurrentSession = false;
    std::vector<double> streamRecoveryTimestamps{};
    bool pendingDisplayListBroadcast = false;

    // Virtual display and capture geometry.
    bool createdVirtualDisplayForSession = false;
    bool isVirtualMirrorActiveForSession = false;
    std::optional<uint64_t> ownedVirtualDisplayGeneration{};
    std::optional<DisplayRect> activeVirtualSourceRect{};
    std::optional<DisplayRect> activeVirtualViewportBounds{};
    int64_t activePixelWidth = 0;  // 0 until the first frame
    int64_t activePixelHeight = 0;

    // Media send state; the sender keeps its sequences, frame IDs, ring and
    // resend pacing under its own lock.
    bool hasReceivedLanLinkMetrics = false;
    MonotonicTime lastAbrKeyframeTime{};
    uint64_t wanStatsLogTick = 0;
    uint64_t lanStatsLogTick = 0;

    // Client feedback.
    double lastClientRttMs = 0;
    double lastClientLossRate = 0;  // a fraction
    double lastClientDecodeMs = 0;
    double lastClientPresentedFPS = 0;

    // The user's latest action and the latest rail focus request (or change
    // the rail reported while locked), in seconds of uptime; the workspace
    // writes them, the window lock reads them. The rail, focus and list
    // state is the workspace's own.
    double lastRailFocusUptime = 0;
    double lastUserInteractionUptime = 0;

    // Rotation: the front window and the mirrored windows' frames from
    // before a reconfiguration, for its end to restore. The trace of a
    // rotation lives in the session's RotationTrace.
    std::optional<OVRailWindowItem> pendingRotationAnchorWindow{};
    std::optional<MirrorRefitSnapshot> pendingRotationMirrorSnapshot{};

    // No front window is pending.
    bool needsRotationAnchorLocked() const { return !pendingRotationAnchorWindow; }
    // The first anchor of a rotation wins.
    void setPendingRotationAnchorIfNoneLocked(const OVRailWindowItem& anchor);
    void setPendingRotationMirrorSnapshotIfNoneLocked(const MirrorRefitSnapshot& snapshot);
    // Reports (and, with clearPauseFlag, clears) didPauseInCurrentSession.
    // A job whose sequence is stale (unless ignoreSequence) gets nothing else
    // and leaves the pending rotation alone; a current one takes the pending
    // anchor, clears both pending fields and gets its mirror refit back.
    RotationResumeState takeRotationResumeStateLocked(bool clearPauseFlag, uint64_t sequence, bool ignoreSequence,
                                                      std::optional<MirrorRefitRequest> mirrorRefit);

    // The bitrate controller's keyframes, asked for by client feedback or by
    // LAN link metrics alike, are at least this far apart: a recovering link
    // reports trouble every second, and each keyframe costs it several frames.
    static constexpr std::chrono::seconds abrKeyframeSpacing{2};

    // Takes the controller's keyframe at `now` when the previous one is old
    // enough; false leaves the time alone.
    bool claimAbrKeyframe(MonotonicTime now) {
        if (now - lastAbrKeyframeTime < abrKeyframeSpacing) return false;
        lastAbrKeyframeTime = now;
        return true;
    }
};

// The stream's record as StreamState lends it under its lock: the record and
// whether the session streams to read and write, the session's lifecycle as
// it last published it to read (copies: writing them changes nothing).
struct StreamStateView {
    SessionStreamingState& streaming;
    bool& isStreaming;
    const bool isAuthenticated = false;
    const bool isClosed = false;
    const bool isDisplaced = false;
    const NetworkPathKind activePath = NetworkPathKind::manual;
    const MonotonicTime lastClientActivityTime{};

    // Authenticated, not closed, not displaced.
    bool isLive() const { return isAuthenticated && !isClosed && !isDisplaced; }
};

// The workspace's view of the stream's record, over `streaming` and the
// lifecycle's flags; the caller holds the record's lock while it is used.
inline WorkspaceStateView workspaceStateView(SessionStreamingState& streaming, bool isAuthenticated, bool isClosed,
                                             bool isDisplaced, bool isStreaming) {
    return {
        .isAuthenticated = isAuthenticated,
        .isClosed = isClosed,
        .isDisplaced = isDisplaced,
        .isStreaming = isStreaming,
        .activeConfig = streaming.activeConfig,
        .activeSplitLayout = streaming.activeSplitLayout,
        .createdVirtualDisplayForSession = streaming.createdVirtualDisplayForSession,
        .ownedVirtualDisplayGeneration = streaming.ownedVirtualDisplayGeneration,
        .activeVirtualSourceRect = streaming.activeVirtualSourceRect,
        .activeVirtualViewportBounds = streaming.activeVirtualViewportBounds,
        .explicitStopRequested = streaming.explicitStopRequested,
        .lastUserInteractionUptime = streaming.lastUserInteractionUptime,
        .lastRailFocusUptime = streaming.lastRailFocusUptime,
    };
}

// Short sections of the configuration jobs; the caller holds the record's lock.
// The session streams `config` now (clears the split layout).
void commitActiveConfigLocked(StreamStateView& state, const StreamConfig& config);
// Forgets the session's viewport, source rectangle, split layout and mirror.
void clearVirtualWorkspaceStateLocked(SessionStreamingState& streaming);
// One configuration job or pipeline run fewer in transition; never below 0.
void endTransitionLocked(SessionStreamingState& streaming);

}  // namespace orvane
