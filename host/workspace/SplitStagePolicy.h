#pragma once

#include <cstdint>

#include "core/control/ControlMessage.h"
#include "core/control/StreamConfig.h"
#include "host/api/AppCatalogInterface.h"
#include "host/capture/VirtualDisplaySpec.h"

namespace orvane {

// What one request for two apps side by side makes: the display the client
// asked for and the left pane's share of its width.
struct SplitStagePlan {
    VirtualDisplaySpec display;
    double splitRatio = 0.5;
};

// The pure decisions of the split stage: its display, its ratio and the
// configuration that streams it. The job that applies them waits, checks
// liveness and talks to the components; nothing here does.
struct SplitStagePolicy {
    // The display is made like any other the client sizes (virtualDisplaySpec:
    // sides clamped to 320…7680 × 240…4320, then rounded), so one request
    // cannot ask for a 16384 × 16384 display; its rate is 120 Hz when the
    // active stream runs at 90 fps or more. The ratio stays inside 0.3…0.7
    // (SplitStageLayout::clampedSplitRatio; not a number gives 0.7).
    //
    //   2734 × 1668 at scale 2, 90 fps → 2736 × 1668, scale 2, 120 Hz
    //   500 × 400 at scale 2          → 720 × 720
    //   20000 × 900 at scale 1        → 7680 × 900, scale 1
    //   ratio 0.9 → 0.7, 0.1 → 0.3, NaN → 0.7
    [[nodiscard]] static SplitStagePlan plan(const ControlMessage::SetSplitStage& request, int64_t activeFps);

    // The app stage on `displayID` as the stream shows it: the active
    // configuration with the stage's mode, display, size and scale, the left
    // app as the stage's app and, as its window, the left window, else the
    // right one, else none.
    [[nodiscard]] static StreamConfig stageConfig(StreamConfig active, const ControlMessage::SetSplitStage& request,
                                                  const VirtualDisplaySpec& display, uint32_t displayID,
                                                  const SplitAppsResult& placed);
};

}  // namespace orvane
