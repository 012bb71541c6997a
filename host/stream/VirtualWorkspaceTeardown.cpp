#include "host/stream/VirtualWorkspaceTeardown.h"

namespace orvane {

// One teardown in progress: the steps share its dependencies and values.
struct VirtualWorkspaceTeardown::Run {
    const Dependencies& dependencies;
    const VirtualWorkspaceTeardownParams& params;
    std::optional<uint64_t> expectedGeneration;

    VirtualDisplayManagerInterface& displays() const { return dependencies.displays; }

    bool generationMoved() const {
        return expectedGeneration && *expectedGeneration != displays().state().ownerGeneration;
    }
    bool movedBeforeStep() const { return params.giveUpAtEveryStep && generationMoved(); }

    bool tearDownMirroring() const {
        const bool released = displays().releasePhysicalMirroring(expectedGeneration, !expectedGeneration);
        if (movedBeforeStep()) return false;
        if ((released || !params.settleOnlyAfterARelease) && !dependencies.sleepFor(params.settleAfterMirrorRelease)) {
            return false;
        }
        if (!destroy(params.settleAfterMirrorDestroy)) return false;
        // A client that started streaming meanwhile keeps the windows where they are.
        if (dependencies.isStillWanted && !dependencies.isStillWanted()) return false;
        dependencies.catalog.restorePhysicalMirrorWindowSnapshot();
        return true;
    }

    bool tearDownPlain() const {
        auto& catalog = dependencies.catalog;
        if (movedBeforeStep()) return false;
        const uint32_t activeDisplayID = displays().state().activeDisplayID;
        if (activeDisplayID != 0 && dependencies.displayBounds) {
            if (auto bounds = dependencies.displayBounds(activeDisplayID))
                catalog.captureVirtualWorkspaceSnapshot(*bounds);
        }
        catalog.restoreMovedWindows({.includingSpawned = true});
        if (!dependencies.sleepFor(params.settleAfterWindowRestore)) return false;
        if (!destroy(params.settleAfterPlainDestroy)) return false;
        const uint32_t remaining = displays().state().activeDisplayID;
        catalog.rescueOffscreenWindows(remaining == 0 ? std::nullopt : std::optional<uint32_t>(remaining));
        return true;
    }

    bool destroy(std::chrono::nanoseconds settle) const {
        if (movedBeforeStep()) return false;
        displays().destroyVirtualDisplay(expectedGeneration);
        if (!dependencies.sleepFor(settle)) return false;
        // A new display built meanwhile keeps the window layout.
        return !generationMoved();
    }
};

bool VirtualWorkspaceTeardown::run(const Dependencies& dependencies, const VirtualWorkspaceTeardownParams& params,
                                   std::optional<uint64_t> expectedGeneration, bool mirroring) {
    // Noted before anything moves, so that the window the user worked in can
    // be brought back to the front afterwards.
    const ScheduleDriftRestore restore =
        dependencies.noteFrontWindow ? dependencies.noteFrontWindow(params.anchorMaxAge) : nullptr;
    if (dependencies.releasePointer) dependencies.releasePointer();

    const Run teardown{.dependencies = dependencies, .params = params, .expectedGeneration = expectedGeneration};
    const bool done = mirroring ? teardown.tearDownMirroring() : teardown.tearDownPlain();
    if (!done) return false;
    if (restore) {
        for (const auto delay : params.driftRestoreDelays) restore(delay);
    }
    return true;
}

}  // namespace orvane
