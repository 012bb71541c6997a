#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/api/AppCatalogInterface.h"
#include "host/capture/VirtualDisplayConfiguration.h"
#include "platform/desktop/WindowServer.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// A display the virtual display manager can honour, from what a client asked:
// sides clamped to 320…7680 × 240…4320 and rounded (HiDPI: to a multiple of
// 4, halves up, at least 720; else down to even, at least 360), scale 2 from
// 1.5 up else 1 (a non-finite scale counts as 2), 120 Hz from 90 Hz up else
// 60 Hz (a non-finite rate counts as 60), named "Orvane Retina".
//
//   2388 × 1668 at 2, 120 fps → 2388 × 1668, scale 2, 120 Hz
//   1179 × 2556 at 3, 60 fps  → 1180 × 2556, scale 2, 60 Hz
//   1001 × 601 at 1, 75 fps   → 1000 × 600, scale 1, 60 Hz
//   100 × 100 at 2            → 720 × 720
struct VirtualDisplaySpec {
    VirtualDisplayConfiguration configuration;
    int64_t pixelWidth = 0;
    int64_t pixelHeight = 0;
};

[[nodiscard]] VirtualDisplaySpec virtualDisplaySpec(int64_t width, int64_t height, double scaleFactor,
                                                    double refreshRate);

// A display's current bounds in global coordinates (points); nothing when the
// display is gone.
using DisplayBoundsReader = std::function<std::optional<DisplayRect>(uint32_t displayID)>;

// Reads a display's bounds from the window server, holding it.
[[nodiscard]] DisplayBoundsReader windowServerDisplayBounds(std::shared_ptr<const WindowServer> windowServer);

// Waits, inside a job, for a display that was just made, switched or
// mirrored to report the wanted size (points): a reading within 8 points on
// both sides is taken at once; from the 17th reading on one of the wanted
// orientation (at least 300 × 240) is taken too; after the 24th (23 sleeps of
// 12 ms, about 276 ms) the last reading is returned whatever it is, a zero
// rectangle for a display that vanished. Logs how it ended under "[ROT-VD]".
[[nodiscard]] DisplayRect waitForDisplayBounds(JobContext& job, const DisplayBoundsReader& readBounds,
                                               uint32_t displayID, int64_t width, int64_t height);

}  // namespace orvane
