#include "platform/x11/X11Desktop.h"

namespace orvane {

std::expected<X11Desktop, std::string> X11Desktop::open(Runtime& runtime, const std::string& display, Options options) {
    auto connection = X11Connection::open(display);
    if (!connection) return std::unexpected(connection.error());
    X11Desktop desktop;
    desktop.connection = *connection;
    if (options.onConnectionLost) {
        desktop.watch = std::make_shared<X11ConnectionWatch>(runtime, desktop.connection, runtime.mainQueue(),
                                                             std::move(options.onConnectionLost));
    }
    desktop.displays = std::make_shared<X11Displays>(desktop.connection);
    desktop.windowServer = std::make_shared<X11WindowServer>(desktop.connection, desktop.displays);
    desktop.screens = std::make_shared<X11ScreenList>(desktop.connection, desktop.displays, runtime.mainQueue());
    desktop.displayConfiguration =
        std::make_shared<X11DisplayConfiguration>(desktop.connection, desktop.displays, options.dataFolder);
    // A screen a crashed run left mirrored goes back before the virtual
    // displays' own record takes their monitors away.
    desktop.displayConfiguration->restoreAfterCrash();
    desktop.virtualDisplays = X11VirtualDisplayService::create(
        {.connection = desktop.connection, .displays = desktop.displays, .dataFolder = options.dataFolder});
    desktop.eventPoster =
        std::make_shared<X11EventPoster>(desktop.connection, desktop.displays, options.commandModifier);
    desktop.cursor = std::make_shared<X11CursorSource>(desktop.connection, desktop.displays);
    desktop.accessibility = std::make_shared<X11Accessibility>(
        desktop.connection, desktop.displays,
        X11AccessibilityBus::open(runtime.clock(), {.sessionAddress = options.sessionBusAddress}));
    desktop.appBundles = options.appBundles ? options.appBundles
                                            : std::make_shared<const AppBundles>(AppBundles::optionsFromEnvironment());
    desktop.launcher = ProcessLauncher::create(runtime, desktop.appBundles);
    desktop.workspace = std::make_shared<X11Workspace>(X11Workspace::Parts{.connection = desktop.connection,
                                                                           .bundles = desktop.appBundles,
                                                                           .launcher = desktop.launcher,
                                                                           .mainQueue = runtime.mainQueue()});
    desktop.capture =
        std::make_shared<X11ScreenCapture>(X11ScreenCapture::Parts{.runtime = runtime,
                                                                   .display = desktop.connection->displayName(),
                                                                   .displays = desktop.displays,
                                                                   .windowServer = desktop.windowServer,
                                                                   .workspace = desktop.workspace,
                                                                   .sound = PulseAudioCaptureOptions{}});
    desktop.launcher->setRunningAppActivator([weak = std::weak_ptr(desktop.workspace)](std::string_view bundleID) {
        auto workspace = weak.lock();
        return workspace ? workspace->activateRunning(bundleID) : std::nullopt;
    });
    desktop.dockNotifications = std::make_shared<X11DockNotifications>(desktop.connection);
    desktop.applicationEvents = std::make_shared<ApplicationEvents>();
    desktop.pasteboard = X11Pasteboard::create(runtime, desktop.connection->displayName());
    if (!desktop.pasteboard) return std::unexpected(std::string("the clipboard's X connection failed"));
    // The event reader also hears the root's property changes, for the workspace.
    auto taps = X11EventTaps::create(runtime, desktop.connection->displayName(), desktop.displays, desktop.eventPoster);
    if (taps) {
        taps->setRootPropertyHandler([weak = std::weak_ptr(desktop.workspace)](xcb_atom_t property) {
            if (auto workspace = weak.lock()) workspace->rootPropertyChanged(property);
        });
        desktop.eventTaps = std::move(taps);
    } else {
        desktop.eventTaps = std::make_shared<MissingEventTaps>();
    }
    return desktop;
}

void X11Desktop::fill(DesktopServices& services) const {
    services.windowServer = windowServer;
    services.screens = screens;
    services.displayConfiguration = displayConfiguration;
    services.virtualDisplays = virtualDisplays;
    services.eventPoster = eventPoster;
    services.cursor = cursor;
    services.accessibility = accessibility;
    services.eventTaps = eventTaps;
    services.workspace = workspace;
    services.launcher = launcher;
    services.dockNotifications = dockNotifications;
    services.appBundles = appBundles;
    services.pasteboard = pasteboard;
    if (!services.applicationEvents) services.applicationEvents = applicationEvents;
    services.audioHardware = std::make_shared<MissingAudioHardware>();
    services.nightShift = nullptr;  // the filter reads that as off
    services.preferences = std::make_shared<MissingPreferences>();
    if (auto taps = std::dynamic_pointer_cast<X11EventTaps>(eventTaps)) {
        taps->setScreenChangeHandler(
            [displays = displays, events = std::weak_ptr<ApplicationEvents>(services.applicationEvents)] {
                displays->forget();
                if (auto held = events.lock()) held->postScreenParametersChanged();
            });
    }
}

}  // namespace orvane
