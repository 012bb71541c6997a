#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane::test {

// A virtual runtime with a simulated desktop and screen capture on it.
struct CaptureTestBed {
    explicit CaptureTestBed(DesktopScene scene)
        : desktop(SimulatedDesktop::make(runtime, std::move(scene))),
          capture(std::make_shared<SimulatedScreenCapture>(runtime, desktop.model)) {}

    VirtualRuntime runtime;
    SimulatedDesktop desktop;
    std::shared_ptr<SimulatedScreenCapture> capture;
    DesktopModel& model() { return *desktop.model; }
};

// Keeps the value a completion delivers.
template <class T>
struct Latch {
    std::optional<T> value;
    auto sink() {
        return [this](T result) { value = std::move(result); };
    }
};

inline SceneDisplay sceneDisplay(uint32_t id, Rect bounds, int64_t pixelWidth, int64_t pixelHeight,
                                 double refreshHz = 60, bool isMain = false) {
    return {.displayID = id,
            .name = "Display " + std::to_string(id),
            .bounds = bounds,
            .mode = {std::llround(bounds.width), std::llround(bounds.height), pixelWidth, pixelHeight, refreshHz},
            .isMain = isMain};
}

}  // namespace orvane::test
