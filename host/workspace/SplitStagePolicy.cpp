#include "host/workspace/SplitStagePolicy.h"

#include "core/control/SplitStageLayout.h"

namespace orvane {

SplitStagePlan SplitStagePolicy::plan(const ControlMessage::SetSplitStage& request, int64_t activeFps) {
    return {.display = virtualDisplaySpec(request.targetWidthPx, request.targetHeightPx, request.scaleFactor,
                                          static_cast<double>(activeFps)),
            .splitRatio = SplitStageLayout::clampedSplitRatio(request.splitRatio)};
}

StreamConfig SplitStagePolicy::stageConfig(StreamConfig active, const ControlMessage::SetSplitStage& request,
                                           const VirtualDisplaySpec& display, uint32_t displayID,
                                           const SplitAppsResult& placed) {
    active.mode = CaptureMode::appStage;
    active.displayID = displayID;
    active.windowID = placed.leftWindowID ? placed.leftWindowID : placed.rightWindowID;
    active.appBundleID = request.leftBundleID;
    active.width = display.pixelWidth;
    active.height = display.pixelHeight;
    active.scaleFactor = display.configuration.scaleFactor();
    return active;
}

}  // namespace orvane
