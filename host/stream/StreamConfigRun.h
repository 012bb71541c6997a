#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common/Log.h"
#include "core/control/StreamConfig.h"
#include "core/rail/OVRailWindowItem.h"
#include "host/api/AppCatalogInterface.h"
#include "host/capture/VirtualDisplaySpec.h"
#include "host/stream/LiveStreamController.h"
#include "host/stream/RotationTrace.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// One configuration job: what it was asked and what it learnt on its way.
// The job's steps (the modes, the path to the display, the display step,
// targeting and hand-off) all read and write this one record; it lives for
// the job alone.
struct LiveStreamController::ConfigRun {
    JobContext& job;
    const StreamConfig requested;
    // What the capture pipeline finally receives: later steps overwrite its
    // display, size, scale, mode and window.
    StreamConfig working;
    const bool isStart;
    const uint64_t sequence;

    // The rail's focus sequence, the client's latest interaction and the
    // uptime when the display work began: the window lock's checks and the
    // delayed mirror refits compare against them.
    WindowLockMoment lockMoment{};
    // The session streamed from a virtual display of its own before.
    bool hadVirtualDisplay = false;
    // The session mirrored the physical displays, or the manager still does.
    bool mirrorWasActive = false;
    // The front window when a stream starts on a virtual display.
    std::optional<OVRailWindowItem> livePreMirrorAnchor{};
    // The mirrored screen's usable area and windows, taken by this job.
    std::optional<MirrorRefitSnapshot> jobSnapshot{};
    // The windows must be refit after the display change even when its
    // size barely changed.
    bool refitRequested = false;
    // This job stopped the running capture (or left the mirror) before
    // changing the display, so the capture must be restarted.
    bool captureStopped = false;

    // The display step.
    uint32_t previousDisplayID = 0;
    std::optional<DisplayRect> previousViewport{};  // none: the viewport was missing
    std::optional<VirtualDisplaySpec> spec{};
    uint32_t newDisplayID = 0;
    uint64_t generation = 0;
    bool forceMirrorReconfigure = false;
    bool displayChanged = false;
    DisplayRect bounds{};  // the virtual display's, once it reported them

    // Targeting.
    std::optional<std::pair<DisplayRect, DisplayRect>> virtualRefit{};  // new bounds, previous bounds
    std::optional<MirrorRefitRequest> mirrorRefit{};
    bool needsWindowTarget = false;

    void traceStep(RotationTrace& trace, std::string_view label) const {
        if (!isStart) trace.step(label);
    }
};

// The main physical display; 0 when the list has none.
inline uint32_t mainPhysicalDisplayID(const std::vector<DisplayInfo>& displays) {
    for (const auto& display : displays) {
        if (display.isMain && !display.isVirtual) return display.displayID;
    }
    for (const auto& display : displays) {
        if (!display.isVirtual) return display.displayID;
    }
    return 0;
}

// Runs `work` on the session's display-reconfiguration queue, where display
// work of a session never overlaps, and waits for its result.
template <class F, class T = std::invoke_result_t<F&>>
std::expected<T, JobWaitError> runOnDisplayReconfigQueue(JobContext& job, StreamSessionPort& session, F work,
                                                         std::string_view step) {
    return job.onQueue(session.displayReconfigQueue(), std::move(work), LiveStreamController::displayReconfigDeadline,
                       step);
}

}  // namespace orvane
