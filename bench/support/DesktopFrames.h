#pragma once

// The simulated desktop as the benchmarks picture it: the default scene's
// main display as the simulated capture builds it, at a given instant of its
// animation (the marker moves), rendered into frames of any size; and the
// same scene with a main display of another mode.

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

// The default scene with its main display at `pixelWidth` × `pixelHeight`
// pixels, one per point, refreshed at `refreshHz`; the displays to its right
// move along so that none overlap.
inline DesktopScene defaultSceneWithMainDisplay(int64_t pixelWidth, int64_t pixelHeight, double refreshHz) {
    DesktopScene scene = defaultDesktopScene();
    for (SceneDisplay& display : scene.displays) {
        if (!display.isMain) continue;
        const double shift = double(pixelWidth) - display.bounds.width;
        for (SceneDisplay& other : scene.displays) {
            if (!other.isMain && other.bounds.x >= display.bounds.x + display.bounds.width) other.bounds.x += shift;
        }
        display.bounds.width = double(pixelWidth);
        display.bounds.height = double(pixelHeight);
        display.mode = {pixelWidth, pixelHeight, pixelWidth, pixelHeight, refreshHz};
        display.modes.clear();
    }
    return scene;
}

}  // namespace orvane::bench
