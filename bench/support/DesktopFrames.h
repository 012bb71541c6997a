#pragma once

// The simulated desktop as the benchmarks picture it: the default scene's
// main display as the simulated capture builds it, at a given instant of its
// animation (the marker moves), rendered into frames of any size.

#include <memory>
#include <vector>

#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/DesktopModel.h"
#include "platform/media/FrameRenderer.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SimulatedCaptureScene.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane::bench {

// The main display's scene at each of `seconds`, from one model.
inline std::vector<RenderScene> mainDisplayScenes(const std::vector<double>& seconds) {
    VirtualRuntime runtime;
    auto model = DesktopModel::create(runtime, defaultDesktopScene());
    const auto main = *model->display(model->mainDisplayID());
    SimulatedCaptureScene builder;
    std::vector<RenderScene> scenes(seconds.size());
    for (size_t i = 0; i < seconds.size(); ++i) {
        builder.build(*model, DisplayContentFilter{{.displayID = main.displayID}}, {}, SimulatedCaptureContent::desktop,
                      seconds[i], scenes[i]);
    }
    return scenes;
}

inline RenderScene mainDisplayScene(double seconds) { return mainDisplayScenes({seconds}).front(); }

// `count` consecutive 60 fps frames of the main display, rendered at
// `width` × `height` in `format`.
inline std::vector<std::shared_ptr<PixelBuffer>> mainDisplayFrames(PixelFormat format, int width, int height,
                                                                   int count) {
    std::vector<double> seconds;
    for (int i = 0; i < count; ++i) seconds.push_back(i / 60.0);
    FrameRenderer renderer;
    std::vector<std::shared_ptr<PixelBuffer>> frames;
    for (const RenderScene& scene : mainDisplayScenes(seconds)) {
        auto frame = std::make_shared<PixelBuffer>(format, width, height);
        renderer.render(scene, *frame);
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace orvane::bench
