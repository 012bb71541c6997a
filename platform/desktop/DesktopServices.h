#pragma once

#include <memory>

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/AppBundles.h"
#include "platform/desktop/ApplicationEvents.h"
#include "platform/desktop/AudioHardware.h"
#include "platform/desktop/CursorSource.h"
#include "platform/desktop/DisplayConfiguration.h"
#include "platform/desktop/DockNotifications.h"
#include "platform/desktop/EventPoster.h"
#include "platform/desktop/EventTaps.h"
#include "platform/desktop/Launcher.h"
#include "platform/desktop/NightShiftStatusSource.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Preferences.h"
#include "platform/desktop/ScreenList.h"
#include "platform/desktop/VirtualDisplayService.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"

namespace orvane {

// The desktop's services as the host's object graph takes them: one record of
// the narrow interfaces, filled by a desktop (the simulated one, or a real
// one later) and handed to every component that needs one of them.
struct DesktopServices {
    std::shared_ptr<WindowServer> windowServer;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<CursorSource> cursor;
    std::shared_ptr<EventTaps> eventTaps;
    std::shared_ptr<EventPoster> eventPoster;
    std::shared_ptr<AudioHardware> audioHardware;
    std::shared_ptr<NightShiftStatusSource> nightShift;
    std::shared_ptr<DisplayConfiguration> displayConfiguration;
    std::shared_ptr<VirtualDisplayService> virtualDisplays;
    std::shared_ptr<ScreenList> screens;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<ApplicationEvents> applicationEvents;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<Launcher> launcher;
    std::shared_ptr<DockNotifications> dockNotifications;
    // The installed apps on disk (desktop entries and their icons).
    std::shared_ptr<const AppBundles> appBundles;
};

}  // namespace orvane
