#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/DesktopServices.h"
#include "platform/runtime/Runtime.h"
#include "platform/x11/X11Accessibility.h"
#include "platform/x11/X11ConnectionWatch.h"
#include "platform/x11/X11CursorSource.h"
#include "platform/x11/X11DisplayConfiguration.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/X11EventTaps.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11ScreenCapture.h"
#include "platform/x11/X11ScreenList.h"
#include "platform/x11/X11VirtualDisplayService.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/X11Workspace.h"

namespace orvane {

// The desktop of a real X server: the interfaces built on one shared
// connection, and the screen capture (whose streams connect on their own).
// What X has no source for is missing rather than simulated: no audio
// hardware (a PulseAudio server is chosen beside it), no night shift, no
// other applications' preferences.
struct X11Desktop {
    struct Options {
        CommandModifier commandModifier = CommandModifier::control;
        // The installed apps (desktop entries); none: the XDG folders of the
        // environment.
        std::shared_ptr<const AppBundles> appBundles{};
        // Told once, on the runtime's main queue, when the X server goes
        // away under the desktop; none: nobody watches.
        std::function<void()> onConnectionLost{};
        // Where the records of what virtual displays and mirroring changed on
        // the screen are kept, to be put back after a crash; empty: no record.
        std::filesystem::path dataFolder{};
        // The session bus, where the accessibility bus is found; empty: the
        // environment's.
        std::string sessionBusAddress{};
    };

    // Connects to `display` (empty: DISPLAY); fails with one line saying why.
    static std::expected<X11Desktop, std::string> open(Runtime& runtime, const std::string& display, Options options);
    static std::expected<X11Desktop, std::string> open(Runtime& runtime, const std::string& display) {
        return open(runtime, display, Options{});
    }

    std::shared_ptr<X11Connection> connection;
    std::shared_ptr<X11Displays> displays;
    std::shared_ptr<X11WindowServer> windowServer;
    std::shared_ptr<X11ScreenList> screens;
    std::shared_ptr<X11VirtualDisplayService> virtualDisplays;
    // Declared after the virtual displays so that, ending first, it puts a
    // screen still mirrored onto one of them back before they go.
    std::shared_ptr<X11DisplayConfiguration> displayConfiguration;
    std::shared_ptr<X11ScreenCapture> capture;
    std::shared_ptr<X11EventPoster> eventPoster;
    std::shared_ptr<X11CursorSource> cursor;
    std::shared_ptr<X11Accessibility> accessibility;
    std::shared_ptr<EventTaps> eventTaps;  // X11EventTaps, or none to be had
    std::shared_ptr<const AppBundles> appBundles;
    std::shared_ptr<ProcessLauncher> launcher;
    std::shared_ptr<X11Workspace> workspace;
    std::shared_ptr<X11DockNotifications> dockNotifications;
    std::shared_ptr<X11Pasteboard> pasteboard;  // none when its connection failed
    std::shared_ptr<X11ConnectionWatch> watch;  // none unless onConnectionLost was given
    // The application's events, for services that bring none of their own.
    std::shared_ptr<ApplicationEvents> applicationEvents;

    // Puts this desktop's interfaces into `services`, over what was there
    // (and the missing ones where X has none), and has RandR's screen
    // changes posted as screen-parameter changes to the services'
    // application events (this desktop's own when they had none).
    void fill(DesktopServices& services) const;
};

}  // namespace orvane
