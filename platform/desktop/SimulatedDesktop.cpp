#include "platform/desktop/SimulatedDesktop.h"

namespace orvane {

SimulatedDesktop SimulatedDesktop::make(Runtime& runtime, DesktopScene scene, AppBundles::Options bundles,
                                        std::shared_ptr<DesktopJournal> journal) {
    // The scene's installed apps are what the app grid offers before they run.
    for (const auto& installed : scene.installedApps) {
        bundles.extraApps.push_back(
            {.bundleID = installed.bundleID, .path = installed.bundlePath, .name = installed.name});
    }
    const bool virtualDisplays = scene.virtualDisplays;
    auto model = DesktopModel::create(runtime, std::move(scene), std::move(journal));
    SimulatedDesktop desktop{.model = model,
                             .windowServer = std::make_shared<SimulatedWindowServer>(model),
                             .workspace = std::make_shared<SimulatedWorkspace>(model, runtime.mainQueue()),
                             .accessibility = std::make_shared<SimulatedAccessibility>(model, runtime.mainQueue()),
                             .cursor = std::make_shared<SimulatedCursorSource>(model),
                             .eventTaps = std::make_shared<SimulatedEventTaps>(model),
                             .eventPoster = std::make_shared<SimulatedEventPoster>(model),
                             .audioHardware = std::make_shared<SimulatedAudioHardware>(model),
                             .nightShift = std::make_shared<SimulatedNightShiftStatus>(model),
                             .displayConfiguration = std::make_shared<SimulatedDisplayConfiguration>(model),
                             .virtualDisplays = std::make_shared<SimulatedVirtualDisplayService>(model),
                             .screens = std::make_shared<SimulatedScreenList>(model, runtime.mainQueue()),
                             .preferences = std::make_shared<SimulatedPreferences>(),
                             .applicationEvents = std::make_shared<ApplicationEvents>(),
                             .pasteboard = std::make_shared<SimulatedPasteboard>(model, runtime.mainQueue()),
                             .launcher = std::make_shared<SimulatedLauncher>(model),
                             .dockNotifications = std::make_shared<SimulatedDockNotifications>(model),
                             .services = {},
                             .appWindows = std::make_shared<SimulatedAppWindows>(model)};
    if (!virtualDisplays) {
        for (const auto type : {VirtualDisplayClass::display, VirtualDisplayClass::descriptor,
                                VirtualDisplayClass::settings, VirtualDisplayClass::mode}) {
            desktop.virtualDisplays->setClassAvailable(type, false);
        }
    }
    desktop.services = {.windowServer = desktop.windowServer,
                        .workspace = desktop.workspace,
                        .accessibility = desktop.accessibility,
                        .cursor = desktop.cursor,
                        .eventTaps = desktop.eventTaps,
                        .eventPoster = desktop.eventPoster,
                        .audioHardware = desktop.audioHardware,
                        .nightShift = desktop.nightShift,
                        .displayConfiguration = desktop.displayConfiguration,
                        .virtualDisplays = desktop.virtualDisplays,
                        .screens = desktop.screens,
                        .preferences = desktop.preferences,
                        .applicationEvents = desktop.applicationEvents,
                        .pasteboard = desktop.pasteboard,
                        .launcher = desktop.launcher,
                        .dockNotifications = desktop.dockNotifications,
                        .appBundles = std::make_shared<const AppBundles>(std::move(bundles))};
    return desktop;
}

}  // namespace orvane
