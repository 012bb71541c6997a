#include "platform/desktop/SimulatedDesktop.h"

namespace orvane {

SimulatedDesktop SimulatedDesktop::make(Runtime& runtime, DesktopScene scene) {
    auto model = DesktopModel::create(runtime, std::move(scene));
    return {.model = model,
            .windowServer = std::make_shared<SimulatedWindowServer>(model),
            .workspace = std::make_shared<SimulatedWorkspace>(model, runtime.mainQueue()),
            .accessibility = std::make_shared<SimulatedAccessibility>(model),
            .cursor = std::make_shared<SimulatedCursorSource>(model),
            .eventTaps = std::make_shared<SimulatedEventTaps>(model),
            .eventPoster = std::make_shared<SimulatedEventPoster>(model),
            .audioHardware = std::make_shared<SimulatedAudioHardware>(model),
            .nightShift = std::make_shared<SimulatedNightShiftStatus>(model),
            .displayConfiguration = std::make_shared<SimulatedDisplayConfiguration>(model),
            .virtualDisplays = std::make_shared<SimulatedVirtualDisplayService>(model),
            .screens = std::make_shared<SimulatedScreenList>(model, runtime.mainQueue()),
            .preferences = std::make_shared<SimulatedPreferences>(),
            .applicationEvents = std::make_shared<ApplicationEvents>()};
}

}  // namespace orvane
