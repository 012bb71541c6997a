#include <cstdlib>
#include <functional>
#include <optional>

#include "core/common/Log.h"
#include "host/stream/StreamConfigRun.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// An update within this many pixels either way, in the same mode and
// orientation, keeps the front window where it is.
constexpr int64_t smallChangePixels = 48;
constexpr auto rotationAnchorMaxAge = 15s;
// The physical displays need a moment to let go of the mirror before the
// windows can be put back where they were.
constexpr auto mirrorReleaseSettle = 200ms;
// The catalog's snapshot waits for the main queue within 2 s of its own.
constexpr auto mirrorSnapshotDeadline = 5s;

bool isSmallChange(const StreamConfig& requested, const StreamConfig& current) {
    if (requested.mode != current.mode) return false;
    if (current.width < 1 || current.height < 1) return true;
    const bool sameOrientation = (requested.height < requested.width) == (current.height < current.width);
    return sameOrientation && std::abs(current.width - requested.width) <= smallChangePixels &&
           std::abs(current.height - requested.height) <= smallChangePixels;
}

// The way from the mode's preparation to the display step.
enum class DisplayPath : uint8_t {
    straight,              // A
    freshMirrorSnapshot,   // B
    leaveMirror,           // E
    keepRotationSnapshot,  // F
};

}  // namespace

void StreamConfigRun::runVirtualModes() {
    struct Current {
        StreamConfig config;
        bool mirrorActiveForSession = false;
    };
    // A grace teardown of an earlier session's workspace must not remove
    // the display this job is about to take over.
    session_.cancelGraceTeardown();
    const auto current = state_.withState([&](const StreamStateView& s) {
        return Current{s.streaming.activeConfig, s.streaming.isVirtualMirrorActiveForSession};
    });
    const auto& services = services_;
    run_.mirrorWasActive =
        current.mirrorActiveForSession || services.virtualDisplayManager->isPhysicalMirroringActive();
    const bool mirrored = run_.mirrorWasActive;
    const auto mode = run_.requested.mode;

    // Each mode's way when the front window need not be noted first.
    auto path = DisplayPath::straight;
    bool rotates = false;
    if (run_.isStart) {
        if ((mode == CaptureMode::virtualMirror || mode == CaptureMode::virtualDisplay) && services.reconnectAnchors) {
            run_.livePreMirrorAnchor = services.reconnectAnchors->captureFrontmostActiveWindow();
        }
        if (mode == CaptureMode::virtualMirror) {
            path = mirrored ? DisplayPath::straight : DisplayPath::freshMirrorSnapshot;
        } else {
            path = mirrored ? DisplayPath::leaveMirror : DisplayPath::straight;
        }
    } else if (isSmallChange(run_.requested, current.config)) {
        switch (mode) {
            case CaptureMode::virtualMirror: rotates = !mirrored; break;
            case CaptureMode::virtualDisplay: rotates = mirrored; break;
            default: path = mirrored ? DisplayPath::leaveMirror : DisplayPath::straight; break;
        }
    } else if (mode == CaptureMode::appStage) {
        run_.refitRequested = true;
        path = mirrored ? DisplayPath::leaveMirror : DisplayPath::straight;
    } else {
        rotates = true;
    }
    // A change that turns or moves the windows: remember which one was in
    // front for the window lock, then carry the windows over.
    if (rotates) {
        noteFrontWindowForRotation();
        run_.refitRequested = true;
        if (mode == CaptureMode::virtualMirror) {
            path = mirrored ? DisplayPath::keepRotationSnapshot : DisplayPath::freshMirrorSnapshot;
        } else {
            path = mirrored ? DisplayPath::leaveMirror : DisplayPath::straight;
        }
    }

    switch (path) {
        case DisplayPath::straight: break;
        case DisplayPath::freshMirrorSnapshot: takeFreshMirrorSnapshot(); break;
        case DisplayPath::leaveMirror: leaveMirrorBeforeDisplayStep(); break;
        case DisplayPath::keepRotationSnapshot: keepRotationMirrorSnapshot(); break;
    }
    runDisplayStep();
}

// Remembers the front window once per rotation, for the window lock to
// bring back after it.
void StreamConfigRun::noteFrontWindowForRotation() {
    const auto& anchors = services_.reconnectAnchors;
    if (!anchors) return;
    if (!state_.withState([](const StreamStateView& s) { return s.streaming.needsRotationAnchorLocked(); })) return;
    auto item = anchors->captureFrontmostActiveWindow();
    if (!item) {
        if (auto recent = anchors->recentReconnectAnchor(rotationAnchorMaxAge)) item = recent->item;
    }
    if (!item) return;
    anchors->store(*item);
    state_.withState([&](StreamStateView& s) { s.streaming.setPendingRotationAnchorIfNoneLocked(*item); });
}

namespace {

std::optional<MirrorRefitSnapshot> awaitMirrorSnapshot(JobContext& job, AppCatalogInterface& catalog,
                                                       uint32_t displayID) {
    auto taken = job.await<std::optional<MirrorRefitSnapshot>>(
        [&catalog, displayID](std::function<void(std::optional<MirrorRefitSnapshot>)> done) {
            catalog.captureMirrorRefitSnapshot(displayID, std::move(done));
        },
        mirrorSnapshotDeadline, "captureMirrorRefitSnapshot");
    return taken ? *taken : std::nullopt;
}

}  // namespace

// The physical screens are about to be mirrored: their windows' frames are
// kept for the way back, and the main display's layout for the refit onto
// the mirror.
void StreamConfigRun::takeFreshMirrorSnapshot() {
    const auto& services = services_;
    services.appCatalog->capturePhysicalMirrorWindowSnapshotIfNeeded();
    run_.jobSnapshot = awaitMirrorSnapshot(run_.job, *services.appCatalog,
                                           mainPhysicalDisplayID(services.virtualDisplayManager->listOnlineDisplays()));
}

// Quick rotations in a row: the layout from before the first one is the
// one to carry over, not that of a screen caught half way.
void StreamConfigRun::keepRotationMirrorSnapshot() {
    if (state_.withState([](const StreamStateView& s) { return s.streaming.pendingRotationMirrorSnapshot; })) {
        return;
    }
    const auto& services = services_;
    auto& displays = *services.virtualDisplayManager;
    uint32_t displayID = displays.state().activeDisplayID;
    if (displayID == 0) displayID = mainPhysicalDisplayID(displays.listOnlineDisplays());
    if (auto snapshot = awaitMirrorSnapshot(run_.job, *services.appCatalog, displayID)) {
        state_.withState(
            [&](StreamStateView& s) { s.streaming.setPendingRotationMirrorSnapshotIfNoneLocked(*snapshot); });
    }
}

// A virtual display or app stage needs the physical displays back: the
// capture stops, the mirror is let go and the windows return to where they
// were before it began. The capture is restarted at the hand-off.
void StreamConfigRun::leaveMirrorBeforeDisplayStep() {
    const auto& services = services_;
    pipeline_.stopCaptureAndWait(run_.job);
    state_.withState([](StreamStateView& s) { s.isStreaming = false; });
    (void)runOnDisplayReconfigQueue(
        run_.job, session_,
        [manager = services.virtualDisplayManager] { return manager->releasePhysicalMirroring(std::nullopt, true); },
        "releasePhysicalMirroring");
    state_.withState([](StreamStateView& s) { s.streaming.isVirtualMirrorActiveForSession = false; });
    (void)run_.job.sleep(mirrorReleaseSettle);
    services.appCatalog->restorePhysicalMirrorWindowSnapshot();
    run_.refitRequested = !run_.isStart;
    run_.captureStopped = true;
}

}  // namespace orvane
