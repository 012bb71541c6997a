#pragma once

#include <memory>

#include "platform/desktop/ApplicationEvents.h"
#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/SimulatedAccessibility.h"
#include "platform/desktop/SimulatedAppWindows.h"
#include "platform/desktop/SimulatedAudioHardware.h"
#include "platform/desktop/SimulatedCursorSource.h"
#include "platform/desktop/SimulatedDisplayConfiguration.h"
#include "platform/desktop/SimulatedEventPoster.h"
#include "platform/desktop/SimulatedEventTaps.h"
#include "platform/desktop/SimulatedLauncher.h"
#include "platform/desktop/SimulatedNightShiftStatus.h"
#include "platform/desktop/SimulatedPasteboard.h"
#include "platform/desktop/SimulatedPreferences.h"
#include "platform/desktop/SimulatedScreenList.h"
#include "platform/desktop/SimulatedVirtualDisplayService.h"
#include "platform/desktop/SimulatedWindowServer.h"
#include "platform/desktop/SimulatedWorkspace.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The simulated desktop's model with the interfaces built on it: `services`
// is what the host's object graph takes; the typed members are the same
// objects, for tests that script them.
struct SimulatedDesktop {
    // The scene must be valid; the main-queue members of the workspace, the
    // screen list, the pasteboard and the accessibility layer's own-process
    // check use the runtime's main queue. The app bundles are read from the
    // folders given (none by default, so that nothing of the machine shows;
    // tests point them at a tree of their own), beside the scene's installed
    // apps. The desktop's effects go to the journal when one is given.
    static SimulatedDesktop make(Runtime& runtime, DesktopScene scene, AppBundles::Options bundles = {},
                                 std::shared_ptr<DesktopJournal> journal = nullptr);

    std::shared_ptr<DesktopModel> model;
    std::shared_ptr<SimulatedWindowServer> windowServer;
    std::shared_ptr<SimulatedWorkspace> workspace;
    std::shared_ptr<SimulatedAccessibility> accessibility;
    // The pointer, events and audio (DesktopPointer, DesktopAudioDevices).
    std::shared_ptr<SimulatedCursorSource> cursor;
    std::shared_ptr<SimulatedEventTaps> eventTaps;
    std::shared_ptr<SimulatedEventPoster> eventPoster;
    std::shared_ptr<SimulatedAudioHardware> audioHardware;
    std::shared_ptr<SimulatedNightShiftStatus> nightShift;
    std::shared_ptr<SimulatedDisplayConfiguration> displayConfiguration;
    std::shared_ptr<SimulatedVirtualDisplayService> virtualDisplays;
    std::shared_ptr<SimulatedScreenList> screens;
    std::shared_ptr<SimulatedPreferences> preferences;
    std::shared_ptr<ApplicationEvents> applicationEvents;
    std::shared_ptr<SimulatedPasteboard> pasteboard;
    std::shared_ptr<SimulatedLauncher> launcher;
    std::shared_ptr<SimulatedDockNotifications> dockNotifications;

    DesktopServices services;
    // The host's own windows (the seat's surface window).
    std::shared_ptr<SimulatedAppWindows> appWindows;
};

}  // namespace orvane
