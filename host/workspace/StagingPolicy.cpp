#include "host/workspace/StagingPolicy.h"

#include <algorithm>

namespace orvane {

namespace {

// Down to even, then into range: a client's size never reaches a capture
// larger than a stream can carry.
int64_t evenStageSide(int64_t requestedPx, int64_t maximumPx) {
    return std::clamp(requestedPx & ~int64_t{1}, StagingPolicy::minStageSidePx, maximumPx);
}

}  // namespace

StageSize StagingPolicy::stageSize(int64_t widthPx, int64_t heightPx, double scaleFactor) {
    return {.width = evenStageSide(widthPx, StreamConfig::maxWidth),
            .height = evenStageSide(heightPx, StreamConfig::maxHeight),
            .scaleFactor = scaleFactor >= hiDpiScaleFrom ? 2.0 : 1.0};
}

StagingPathChoice StagingPolicy::choosePath(CaptureMode activeMode, bool useVirtualStage) {
    if (activeMode == CaptureMode::virtualMirror) {
        return {.path = StagingPath::frontOfMac, .ensureVisibleOnMainDisplay = true};
    }
    if (useVirtualStage) return {.path = StagingPath::virtualStage};
    switch (activeMode) {
        case CaptureMode::virtualDisplay: return {.path = StagingPath::frontOfMac};
        case CaptureMode::physicalDisplay: return {.path = StagingPath::frontOfMac, .ensureVisibleOnMainDisplay = true};
        default: return {.path = StagingPath::singleWindow};
    }
}

StreamConfig StagingPolicy::baseConfiguration(const StreamConfig& active, const StageSize& stage,
                                              const std::string& bundleID) {
    StreamConfig config = active;
    config.width = stage.width;
    config.height = stage.height;
    config.scaleFactor = stage.scaleFactor;
    config.appBundleID = bundleID;
    return config;
}

CaptureMode StagingPolicy::placedWindowMode(CaptureMode activeMode, double stageWidthPoints) {
    return activeMode == CaptureMode::virtualDisplay && stageWidthPoints >= narrowStageWidthPoints
               ? CaptureMode::virtualDisplay
               : CaptureMode::appStage;
}

bool StagingPolicy::restoresOtherStagedWindows(double stageWidthPoints) {
    return stageWidthPoints < narrowStageWidthPoints;
}

bool StagingPolicy::isSameAppRefit(const RefitFacts& facts) {
    return facts.active.mode == CaptureMode::appStage && facts.active.appBundleID == facts.bundleID &&
           facts.previousDisplayID != 0 && facts.previousDisplayID == facts.displayID && facts.isStreaming;
}

}  // namespace orvane
