#pragma once

#include <memory>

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
            .windowCatalog = std::move(windowCatalog)};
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
