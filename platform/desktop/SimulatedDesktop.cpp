#include "platform/desktop/SimulatedDesktop.h"

namespace orvane {

SimulatedDesktop SimulatedDesktop::make(Runtime& runtime, DesktopScene scene) {
    auto model = DesktopModel::create(runtime, std::move(scene));
    return {.model = model,
            .windowServer = std::make_shared<SimulatedWindowServer>(model),
            .workspace = std::make_shared<SimulatedWorkspace>(model, runtime.mainQueue()),
            .accessibility = std::make_shared<SimulatedAccessibility>(model)};
}

}  // namespace orvane
