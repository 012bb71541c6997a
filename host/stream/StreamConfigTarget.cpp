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

namespace {

using namespace std::chrono_literals;

constexpr auto windowListDeadline = 5s;
constexpr auto fastFocusProbeDelay = 60ms;
constexpr auto settleFocusProbeDelay = 280ms;

}  // namespace

// ---- the virtual display's viewport ----

void LiveStreamController::continueOnVirtualDisplay(ConfigRun& run) {
    run.traceStep(*trace_, "bounds");
    if (!session_.isLive()) return;
    session_.withState([&](StreamStateView& s) {
        s.streaming.activeVirtualSourceRect.reset();
        s.streaming.activeVirtualViewportBounds = run.bounds;
    });
    run.traceStep(*trace_, "viewport");

    // The fence and the magnet serve an app stage only.
    session_.services().physicalMouseFence->deactivate();
    resetWindowMagnetWatch();
    session_.withState([](StreamStateView& s) { s.streaming.activeSplitLayout.reset(); });
    handOffToCapture(run);
}

// ---- capture hand-off and completion ----

void LiveStreamController::handOffToCapture(ConfigRun& run) {
    if (!session_.isLive()) return;
    const bool forceRestart = run.captureStopped || run.isStart || run.displayChanged;
    const bool ok = applyCapturePipeline(run.job, run.working, forceRestart, run.sequence, false);
    // A stale job gets no anchor and no mirror refit back.
    const auto resume = session_.withState([&](StreamStateView& s) {
        return s.streaming.takeRotationResumeStateLocked(run.isStart, run.sequence, false, run.mirrorRefit);
    });
    if (!ok) return;
    completeWindowLock({.working = run.working,
                        .isStart = run.isStart,
                        .windowsMoved = run.captureStopped || run.refitRequested || run.displayChanged,
                        .sequence = run.sequence,
                        .moment = run.lockMoment,
                        .livePreMirrorAnchor = run.livePreMirrorAnchor,
                        .resume = resume});
    if (run.isStart) sendWindowListAfterStart(run.job);
}

void LiveStreamController::sendWindowListAfterStart(JobContext& job) {
    auto fetched = job.await<WindowCatalogInterface::WindowsResult>(
        [catalog = session_.services().windowCatalog](std::function<void(WindowCatalogInterface::WindowsResult)> done) {
            catalog->fetchWindows(std::move(done));
        },
        windowListDeadline, "fetchWindows");
    std::vector<WindowInfo> windows;
    if (fetched && *fetched) windows = std::move(**fetched);
    if (!session_.isLive()) return;
    session_.sendControl(ControlMessage::WindowList{.windows = std::move(windows)});
    session_.scheduleFocusProbes(fastFocusProbeDelay, settleFocusProbeDelay);
}

}  // namespace orvane
