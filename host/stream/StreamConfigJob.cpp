#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Log.h"
#include "host/stream/StreamConfigRun.h"
#include "host/stream/StreamJobGuard.h"

namespace orvane {

void LiveStreamController::applyStreamConfig(JobContext& job, const StreamConfig& config, bool isStart,
                                             uint64_t sequence) {
    // Counts the job in transition until it returns, whichever way.
    const auto guard = StreamJobGuard::begin(session_, isStart, sequence, false);
    if (!guard) return;
    ConfigRun run{.job = job,
                  .requested = config,
                  .working = config,
                  .isStart = isStart,
                  .sequence = sequence,
                  .lockMoment = noteWindowLockMoment()};
    if (!isStart) {
        trace_->begin(std::to_string(sequence));
        trace_->step("config-received");
    }
    switch (config.mode) {
        case CaptureMode::physicalDisplay: return runPhysicalDisplay(run);
        case CaptureMode::virtualDisplay: return runVirtualModes(run);
        case CaptureMode::trackpadOnly:
        case CaptureMode::isolatedSeat:
        case CaptureMode::singleWindow:
        case CaptureMode::virtualMirror:
        case CaptureMode::appStage: return logNotAvailableYet(toString(config.mode));
    }
}

bool LiveStreamController::isConfigStale(const ConfigRun& run) const {
    if (run.isStart) return false;
    return session_.withState([](const StreamStateView& s) { return s.streaming.latestStreamConfigSeq; }) !=
           run.sequence;
}

// ---- physical display ----

void LiveStreamController::runPhysicalDisplay(ConfigRun& run) {
    const bool hadVirtualDisplay = session_.withState([](StreamStateView& s) {
        s.streaming.activeSplitLayout.reset();
        return s.streaming.createdVirtualDisplayForSession;
    });
    leaveVirtualWorkspace(run.job);
    const auto online = session_.services().virtualDisplayManager->listOnlineDisplays();
    const auto listed = std::find_if(online.begin(), online.end(), [&run](const DisplayInfo& display) {
        return run.working.displayID && display.displayID == *run.working.displayID;
    });
    if (listed == online.end() || listed->isVirtual) run.working.displayID = mainPhysicalDisplayID(online);
    if (hadVirtualDisplay) session_.sendControl(ControlMessage::DisplayList{.displays = online});
    handOffToCapture(run);
}

}  // namespace orvane
