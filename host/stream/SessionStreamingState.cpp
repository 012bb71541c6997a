#include "host/stream/SessionStreamingState.h"

#include <algorithm>
#include <utility>

namespace orvane {

void SessionStreamingState::setPendingRotationAnchorIfNoneLocked(const OVRailWindowItem& anchor) {
    if (!pendingRotationAnchorWindow) pendingRotationAnchorWindow = anchor;
}

void SessionStreamingState::setPendingRotationMirrorSnapshotIfNoneLocked(const MirrorRefitSnapshot& snapshot) {
    if (!pendingRotationMirrorSnapshot) pendingRotationMirrorSnapshot = snapshot;
}

RotationResumeState SessionStreamingState::takeRotationResumeStateLocked(
    bool clearPauseFlag, uint64_t sequence, bool ignoreSequence, std::optional<MirrorRefitRequest> mirrorRefit) {
    RotationResumeState taken{.wasPaused = didPauseInCurrentSession};
    if (clearPauseFlag) didPauseInCurrentSession = false;
    if (!ignoreSequence && latestStreamConfigSeq != sequence) return taken;
    taken.anchor = std::exchange(pendingRotationAnchorWindow, std::nullopt);
    pendingRotationMirrorSnapshot.reset();
    taken.mirrorRefit = std::move(mirrorRefit);
    return taken;
}

void commitActiveConfigLocked(StreamStateView& state, const StreamConfig& config) {
    state.streaming.activeSplitLayout.reset();
    state.streaming.activeConfig = config;
    state.isStreaming = true;
}

void clearVirtualWorkspaceStateLocked(SessionStreamingState& streaming) {
    streaming.activeSplitLayout.reset();
    streaming.activeVirtualSourceRect.reset();
    streaming.activeVirtualViewportBounds.reset();
    streaming.isVirtualMirrorActiveForSession = false;
}

void endTransitionLocked(SessionStreamingState& streaming) {
    streaming.activeTransitionDepth = std::max(streaming.activeTransitionDepth - 1, 0);
}

}  // namespace orvane
