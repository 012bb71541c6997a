// The rail as a client sees it: the live and locked snapshots, and the cheap
// fingerprint that tells a session when to look again.
#include "host/rail/RailTopologyFingerprint.h"
#include "host/rail/WindowRailEngine.h"

namespace orvane {

std::optional<OVRailSnapshot> WindowRailEngine::lockedRailIfFresh(
    MonotonicTime now, std::optional<std::chrono::nanoseconds> maxIdle) const {
    std::lock_guard guard(railStateLock_);
    return railState_.fastLockedSnapshot(now, maxIdle);
}

OVRailSnapshot WindowRailEngine::currentSnapshot() {
    const MonotonicTime now = this->now();
    // Moments after a step the frozen rail is what the user is looking at;
    // enumerating would only cost time.
    if (auto locked = lockedRailIfFresh(now, fastLockedSnapshotAge)) return std::move(*locked);
    const auto live = enumerateRealRailWindowsWithCGIDs();
    if (live.items.empty()) return {};
    const auto front = workspace_->frontmostApplication();
    const auto activeID = probes_.resolveActiveWindowID(live.items, front ? front->pid : 0);
    std::lock_guard guard(railStateLock_);
    auto snapshot = railState_.currentSnapshot(
        now, {.windows = live.items,
              .activeWindowID = activeID ? std::optional<std::string_view>(*activeID) : std::nullopt,
              .liveCGWindowIDs = &live.liveCGWindowIDs});
    if (!snapshot.locked && !snapshot.items.empty()) railState_.recordUnlockedSnapshot(snapshot.items, now);
    return snapshot;
}

OVRailSnapshot WindowRailEngine::currentLockedSnapshotOrLive() {
    if (auto locked = lockedRailIfFresh(now(), std::nullopt)) return std::move(*locked);
    return currentSnapshot();
}

uint64_t WindowRailEngine::lightweightTopologyFingerprint() {
    using Fingerprint = RailTopologyFingerprint;
    const MonotonicTime now = this->now();
    uint64_t hash = Fingerprint::offsetBasis;
    {
        std::lock_guard guard(railStateLock_);
        hash = Fingerprint::mix(hash, railState_.isRailLocked(now) ? 1 : 0);
        hash = Fingerprint::mixSigned(hash, railState_.cursorIndex());
    }
    const auto front = workspace_->frontmostApplication();
    hash = Fingerprint::mixSigned(hash, front ? front->pid : 0);
    uint64_t regularApps = 0;
    for (const auto& app : workspace_->runningApplications()) {
        if (app.activationPolicy == ActivationPolicy::regular && !app.isTerminated) ++regularApps;
    }
    hash = Fingerprint::mix(hash, regularApps);
    const auto list = windowServer_->windowList({.onScreenOnly = true, .excludeDesktopElements = true});
    if (!list) return hash;
    for (const auto& entry : *list) {
        if (!entry.layer || *entry.layer != 0 || !entry.ownerPid || *entry.ownerPid < 1 || *entry.ownerPid == ownPid_ ||
            !entry.number || *entry.number < 1) {
            continue;
        }
        hash = Fingerprint::mix(hash, *entry.number);
        hash = Fingerprint::mixSigned(hash, *entry.ownerPid);
    }
    return hash;
}

}  // namespace orvane
