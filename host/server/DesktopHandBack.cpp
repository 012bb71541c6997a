#include "host/server/DesktopHandBack.h"

#include <utility>

namespace orvane {

DesktopHandBack::DesktopHandBack(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

void DesktopHandBack::captureVirtualWorkspace() const {
    const VirtualDisplayState displays = dependencies_.displays->state();
    if (displays.activeDisplayID == 0) return;
    if (auto bounds = dependencies_.displayBounds(displays.activeDisplayID)) {
        dependencies_.catalog->captureVirtualWorkspaceSnapshot(*bounds);
    }
}

void DesktopHandBack::restoreAfterStop() const {
    dependencies_.audioMuteGuard->restoreImmediately();
    dependencies_.fence->deactivate();
    dependencies_.catalog->restoreMovedWindows({.includingSpawned = true});
    if (dependencies_.displays->state().activeDisplayID != 0) {
        (void)dependencies_.queue->sleepFor(settleBeforeDestroy);
    }
    dependencies_.displays->destroyVirtualDisplay(std::nullopt);
    dependencies_.catalog->rescueOffscreenWindows(std::nullopt);
}

void DesktopHandBack::cleanUpLeftOverDisplay(bool captureWorkspace) const {
    auto& displays = *dependencies_.displays;
    auto& catalog = *dependencies_.catalog;
    const VirtualDisplayState state = displays.state();
    const bool mirroring = state.mirrorsPhysicalDisplays();
    if (captureWorkspace && !mirroring) {
        if (auto bounds = dependencies_.displayBounds(state.activeDisplayID)) {
            catalog.captureVirtualWorkspaceSnapshot(*bounds);
        }
    }
    dependencies_.fence->deactivate();
    displays.releasePhysicalMirroring(std::nullopt, true);
    catalog.restoreMovedWindows({.includingSpawned = true});
    (void)dependencies_.queue->sleepFor(settleBeforeDestroy);
    displays.destroyVirtualDisplay(std::nullopt);
    if (mirroring) {
        (void)dependencies_.queue->sleepFor(settleAfterMirrorDestroy);
        catalog.restorePhysicalMirrorWindowSnapshot();
    } else {
        catalog.rescueOffscreenWindows(std::nullopt);
    }
}

std::function<void()> DesktopHandBack::terminateHook() const {
    return [displays = std::weak_ptr(dependencies_.displays), muteGuard = dependencies_.audioMuteGuard,
            fence = dependencies_.fence, catalog = dependencies_.catalog, pause = dependencies_.runtime.makeSignal()] {
        auto manager = displays.lock();
        if (!manager) return;
        const bool mirroring = manager->state().mirrorsPhysicalDisplays();
        manager->releasePhysicalMirroring(std::nullopt, true);
        muteGuard->restoreImmediately();
        fence->deactivate();
        catalog->restoreMovedWindows({.includingSpawned = true});
        if (!mirroring) return;
        (void)pause->waitFor(settleAfterMirrorAtTerminate);
        catalog->restorePhysicalMirrorWindowSnapshot();
    };
}

}  // namespace orvane
