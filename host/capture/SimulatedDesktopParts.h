#pragma once

#include "host/capture/VirtualDisplayManager.h"
#include "platform/desktop/DesktopServices.h"

namespace orvane {

// The virtual-display manager's parts taken from the desktop's services.
inline VirtualDisplayManager::Parts virtualDisplayManagerParts(Runtime& runtime, const DesktopServices& desktop) {
    return {.runtime = runtime,
            .windowServer = desktop.windowServer,
            .displayConfiguration = desktop.displayConfiguration,
            .virtualDisplayService = desktop.virtualDisplays,
            .workspace = desktop.workspace,
            .accessibility = desktop.accessibility,
            .preferences = desktop.preferences,
            .screens = desktop.screens,
            .applicationEvents = desktop.applicationEvents};
}

}  // namespace orvane
