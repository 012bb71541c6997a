#include "host/server/VirtualDisplayGraceTeardown.h"

#include <fmt/format.h>

namespace orvane {

namespace {

bool generationMoved(const VirtualDisplayManagerInterface& displays, std::optional<uint64_t> expected) {
    return expected && *expected != displays.state().ownerGeneration;
}

}  // namespace

std::chrono::seconds VirtualDisplayGraceTeardown::graceFor(const VirtualDisplayState& state) {
    return state.mirrorsPhysicalDisplays() ? mirroringGrace : plainGrace;
}

std::string_view VirtualDisplayGraceTeardown::idleLabelFor(const VirtualDisplayState& state) {
    return state.mirrorsPhysicalDisplays() ? mirroringIdleLabel : plainIdleLabel;
}

void VirtualDisplayGraceTeardown::run(const Dependencies& dependencies, std::optional<uint64_t> expectedGeneration,
                                      std::string_view idleLabel) {
    auto& displays = dependencies.displays;
    const VirtualDisplayState state = displays.state();
    if (expectedGeneration && *expectedGeneration != state.ownerGeneration) return;
    if (state.activeDisplayID == 0) return;
    const bool mirroring = state.mirrorsPhysicalDisplays();

    // Noted before anything moves, so that the window the user worked in can
    // be brought back to the front afterwards.
    const uint64_t focusSequence = dependencies.rail.latestFocusSequence();
    const auto anchorUptime = std::chrono::nanoseconds(dependencies.clock.monotonicNs());
    const auto anchor = dependencies.windowLock->reconnectAnchorWindow(anchorMaxAge);

    dependencies.fence.deactivate();
    const bool done = mirroring ? tearDownMirroring(dependencies, expectedGeneration)
                                : tearDownPlain(dependencies, expectedGeneration);
    if (!done) return;

    if (anchor) {
        auto queue = dependencies.windowLock->restoreQueue();
        for (const auto delay : {firstRestoreCheck, secondRestoreCheck}) {
            queue->asyncAfter(delay, [windowLock = dependencies.windowLock, anchor = *anchor, anchorUptime,
                                      focusSequence, isStillWanted = dependencies.isStillWanted] {
                windowLock->restoreLockedWindowIfDrifted(anchor, anchorUptime, focusSequence, isStillWanted);
            });
        }
    }
    dependencies.log(mirroring ? fmt::format("Retina 镜像屏空闲超过 {}，已自动恢复物理 4K 显示器。", idleLabel)
                               : fmt::format("虚拟屏空闲超过 {}，已保存工作区快照并自动清理虚拟屏。", idleLabel));
}

bool VirtualDisplayGraceTeardown::tearDownMirroring(const Dependencies& dependencies,
                                                    std::optional<uint64_t> expectedGeneration) {
    auto& displays = dependencies.displays;
    const bool released = displays.releasePhysicalMirroring(expectedGeneration, !expectedGeneration.has_value());
    if (generationMoved(displays, expectedGeneration)) return false;
    if (released && !dependencies.sleepFor(settleAfterMirrorRelease)) return false;
    if (!destroy(dependencies, expectedGeneration, settleAfterMirrorDestroy)) return false;
    // A client that started streaming meanwhile keeps the windows where they are.
    if (!dependencies.isStillWanted()) return false;
    dependencies.catalog.restorePhysicalMirrorWindowSnapshot();
    return true;
}

bool VirtualDisplayGraceTeardown::tearDownPlain(const Dependencies& dependencies,
                                                std::optional<uint64_t> expectedGeneration) {
    auto& displays = dependencies.displays;
    if (generationMoved(displays, expectedGeneration)) return false;
    if (auto bounds = dependencies.displayBounds(displays.state().activeDisplayID)) {
        dependencies.catalog.captureVirtualWorkspaceSnapshot(*bounds);
    }
    dependencies.catalog.restoreMovedWindows({.includingSpawned = true});
    if (!dependencies.sleepFor(settleAfterWindowRestore)) return false;
    if (!destroy(dependencies, expectedGeneration, settleAfterPlainDestroy)) return false;
    const uint32_t remaining = displays.state().activeDisplayID;
    dependencies.catalog.rescueOffscreenWindows(remaining == 0 ? std::nullopt : std::optional<uint32_t>(remaining));
    return true;
}

bool VirtualDisplayGraceTeardown::destroy(const Dependencies& dependencies, std::optional<uint64_t> expectedGeneration,
                                          std::chrono::nanoseconds settle) {
    auto& displays = dependencies.displays;
    if (generationMoved(displays, expectedGeneration)) return false;
    displays.destroyVirtualDisplay(expectedGeneration);
    if (!dependencies.sleepFor(settle)) return false;
    // A new display built meanwhile is left alone.
    return !generationMoved(displays, expectedGeneration);
}

}  // namespace orvane
