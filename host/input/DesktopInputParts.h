#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "host/input/AccessibilitySemanticBridge.h"
#include "host/input/InputInjector.h"
#include "host/input/PhysicalMouseFence.h"
#include "platform/desktop/DesktopServices.h"

namespace orvane {

// An input injector's parts taken from the desktop's services.
inline InputInjector::Parts inputInjectorParts(Runtime& runtime, const DesktopServices& desktop,
                                               std::shared_ptr<const WindowCatalog> windowCatalog) {
    return {.runtime = runtime,
            .poster = desktop.eventPoster,
            .cursor = desktop.cursor,
            .windowServer = desktop.windowServer,
            .workspace = desktop.workspace,
            .accessibility = desktop.accessibility,
            .windowCatalog = std::move(windowCatalog),
            .screens = desktop.screens,
            .dock = desktop.dockNotifications,
            .pathExists = [](const std::string& path) {
                std::error_code error;
                return std::filesystem::exists(path, error);
            }};
}

// A session's accessibility bridge over the desktop's services.
inline std::shared_ptr<AccessibilitySemanticBridge> makeSemanticBridge(Runtime& runtime,
                                                                       const DesktopServices& desktop) {
    return std::make_shared<AccessibilitySemanticBridge>(
        AccessibilitySemanticBridge::Parts{.runtime = runtime,
                                           .accessibility = desktop.accessibility,
                                           .workspace = desktop.workspace,
                                           .windowServer = desktop.windowServer});
}

// The mouse fence's parts taken from the desktop's services.
inline PhysicalMouseFence::Parts mouseFenceParts(Runtime& runtime, const DesktopServices& desktop,
                                                 std::shared_ptr<UserDefaults> defaults) {
    return {.runtime = runtime,
            .eventTaps = desktop.eventTaps,
            .poster = desktop.eventPoster,
            .cursor = desktop.cursor,
            .windowServer = desktop.windowServer,
            .accessibility = desktop.accessibility,
            .defaults = std::move(defaults)};
}

}  // namespace orvane
