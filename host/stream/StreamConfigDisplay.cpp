#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Log.h"
#include "host/stream/StreamConfigRun.h"

namespace orvane {

void LiveStreamController::runDisplayStep(ConfigRun& run) {
    const auto& services = session_.services();
    auto& displays = *services.virtualDisplayManager;
    const auto& requested = run.requested;
    const auto spec = virtualDisplaySpec(requested.width, requested.height, requested.scaleFactor,
                                         static_cast<double>(requested.fps));
    const uint32_t previousID = displays.state().activeDisplayID;
    run.previousViewport =
        session_.withState([](const StreamStateView& s) { return s.streaming.activeVirtualViewportBounds; });
    if (!run.previousViewport && previousID != 0 && services.displayBounds) {
        run.previousViewport = services.displayBounds(previousID);
    }
    run.traceStep(*trace_, fmt::format("canSwitchInPlace=false mirroring={} vd={}x{}",
                                       displays.state().mirrorsPhysicalDisplays(), spec.pixelWidth, spec.pixelHeight));

    auto acquired = runOnDisplayReconfigQueue(
        run.job, session_,
        [manager = services.virtualDisplayManager, configuration = spec.configuration] {
            return manager->acquireVirtualDisplay(configuration);
        },
        "acquireVirtualDisplay");
    if (!acquired || !*acquired) return fallBackToMainDisplay(run);
    const auto [displayID, generation] = **acquired;
    run.newDisplayID = displayID;
    run.generation = generation;

    run.traceStep(*trace_, "vd-mode-switched");
    run.working.displayID = displayID;
    run.working.width = spec.pixelWidth;
    run.working.height = spec.pixelHeight;
    run.working.scaleFactor = spec.configuration.scaleFactor();
    const bool displayChanged = previousID == 0 || previousID != displayID;
    session_.withState([&](StreamStateView& s) {
        s.streaming.createdVirtualDisplayForSession = true;
        s.streaming.ownedVirtualDisplayGeneration = generation;
        if (displayChanged) s.streaming.pendingDisplayListBroadcast = true;
    });
    // A newer request finishes the work with the display acquired here.
    if (isConfigStale(run)) return;

    const bool sendsDisplayList = session_.withState([&](StreamStateView& s) {
        if (!run.isStart && !displayChanged && !s.streaming.pendingDisplayListBroadcast) return false;
        s.streaming.pendingDisplayListBroadcast = false;
        return true;
    });
    if (sendsDisplayList) session_.sendControl(ControlMessage::DisplayList{.displays = displays.listOnlineDisplays()});
    const auto bounds = waitForDisplayBounds(run.job, services.displayBounds, displayID,
                                             spec.configuration.logicalWidth(), spec.configuration.logicalHeight());

    run.bounds = bounds;
    run.displayChanged = displayChanged;
    continueOnVirtualDisplay(run);
}

// Nothing is said to the client: it gets the main display instead.
void LiveStreamController::fallBackToMainDisplay(ConfigRun& run) {
    auto& displays = *session_.services().virtualDisplayManager;
    session_.withState([](StreamStateView& s) { clearVirtualWorkspaceStateLocked(s.streaming); });
    (void)displays.releasePhysicalMirroring(std::nullopt, true);
    run.working.mode = CaptureMode::physicalDisplay;
    run.working.displayID = mainPhysicalDisplayID(displays.listOnlineDisplays());
    handOffToCapture(run);
}

}  // namespace orvane
