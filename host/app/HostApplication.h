#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoints/CloudKitEndpointSync.h"
#include "core/endpoints/EncryptedBeaconSync.h"
#include "host/app/HostMenuBarModel.h"
#include "host/app/HostViewModel.h"
#include "host/app/ProcessEntry.h"
#include "host/capture/WindowCatalog.h"
#include "host/catalog/AppCatalog.h"
#include "host/input/PhysicalMouseFence.h"
#include "host/rail/WindowRailEngine.h"
#include "host/server/HostServer.h"
#include "host/stream/LiveStreamController.h"
#include "host/stream/WindowLock.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/net/HttpClient.h"
#include "platform/net/NetIo.h"
#include "platform/store/AppFolders.h"
#include "platform/x11/X11Desktop.h"

namespace orvane {

// The host's one object graph on the simulated desktop, built in this order:
// virtual-display manager, window catalog, app catalog, mouse fence, speaker
// mute guard, night-shift filter, endpoint publisher, server, host model;
// then the menu-bar model. Nothing listens until launch() starts the server.
// Built and launched on the runtime's main queue; the runtime and the
// network live outside so that they outlive every component.
class HostApplication {
  public:
    struct Options {
        std::vector<std::string> arguments;
        AppCommandLine commandLine;
        AppFolders folders;
        // Where the terminal output goes: status lines and the pairing code
        // (stdout). The log goes through the one logger's sinks.
        std::function<void(std::string_view text)> printOut;
        // Once, on the main queue, when the server fails before it ever
        // listened (a port is taken): which listener, and why.
        std::function<void(const std::string& reason)> onStartFailed{};
        // Once, on the main queue, when the X server of --desktop x11 went
        // away: the desktop is gone, so the host must end (the one log line
        // saying so is written before).
        std::function<void()> onDesktopLost{};
        // Whether a dashboard page is on screen (the program's dashboard
        // answers it); none: never.
        std::function<bool()> dashboardWindowVisible{};
        // The simulated desktop's starting scene (none: the default one) and
        // where its effects are journalled (none: nowhere).
        std::optional<DesktopScene> scene{};
        std::shared_ptr<DesktopJournal> desktopJournal{};
    };

    static std::expected<std::unique_ptr<HostApplication>, std::string> build(Runtime& runtime, NetIo& io,
                                                                              Options options);
    ~HostApplication();

    // Main queue: binds the menu model and starts the server once.
    void launch();
    // Main queue, each time a dashboard page comes on screen: binds the menu
    // model to this model (a repeated bind does nothing).
    void dashboardAppeared();

    HostViewModel& model() { return *model_; }
    HostServer& server() { return *server_; }
    HostMenuBarModel& menuBar() { return *menuBar_; }
    const std::shared_ptr<HostMenuBarModel>& sharedMenuBar() const { return menuBar_; }
    const std::shared_ptr<HostViewModel>& sharedModel() const { return model_; }
    const std::shared_ptr<VirtualDisplayManager>& displays() const { return displays_; }
    // The desktop the host runs on, for the program's own pages.
    const DesktopServices& desktopServices() const { return services_; }
    const std::shared_ptr<ScreenCapture>& screenCapture() const { return capture_; }
    // The app catalog the sessions stage apps with and list apps from.
    std::shared_ptr<AppCatalogInterface> appCatalog() const { return appCatalog_; }
    UserDefaults& defaults() { return *defaults_; }
    // What each session's media engines are made from (LiveStreamEngines::make).
    LiveStreamEngines::Parts streamEngineParts() const;
    const AppFolders& folders() const { return options_.folders; }
    const std::shared_ptr<WindowRailEngine>& windowRail() const { return rail_; }
    // The factory the server makes every client's session with.
    const std::shared_ptr<HostSessionFactory>& sessionFactory() const { return sessions_; }

    // What each part of the graph is, by the name of its class ("other" for
    // anything that is not the real component, "none" for a missing one), so
    // a check can tell the running components from do-nothing ones.
    struct ComponentKind {
        std::string role;
        std::string kind;
        friend bool operator==(const ComponentKind&, const ComponentKind&) = default;
    };
    struct DebugState {
        std::vector<ComponentKind> components;
    };
    DebugState debugState() const;
    // The engines of one session, in the same form; a session this program's
    // factory did not make has none.
    static std::vector<ComponentKind> sessionEngineKinds(const std::shared_ptr<HostSessionInterface>& session);

    static constexpr std::string_view pairingImageName = "pairing-qr.png";
    // The deployment setting naming the rendezvous server; unset: off.
    static constexpr std::string_view rendezvousHostKey = "OrvaneHost.rendezvousHost";
    // Pending sessions one source address may hold (HostServer::Options).
    // Where the USB daemon listens unless "USBMUXD_SOCKET_ADDRESS" says otherwise.
    static constexpr std::string_view usbMuxSocketPath = "/var/run/usbmuxd";
    static constexpr std::string_view pendingSessionsPerAddressKey = "OrvaneHost.pendingSessionsPerAddress";
    // Connections waiting for their hello from all addresses together
    // (HostServer::Options), at most half the descriptors the process may hold.
    static constexpr std::string_view pendingConnectionsKey = "OrvaneHost.pendingConnections";

  private:
    HostApplication(Runtime& runtime, NetIo& io, Options options);
    std::optional<std::string> buildGraph();
    bool listensOnIPv6Only() const;
    IsolatedSeatManager::Parts isolatedSeatParts();
    // The USB daemon's socket when it exists; none (and one log line) else.
    std::shared_ptr<StreamConnector> usbMuxConnector();
    HostPunchCoordinatorFactory punchCoordinatorFactory(std::shared_ptr<NetworkInterfaceInspectorInterface> inspector);
    void pairingCodeRendered(const std::string& link, const std::optional<QRModules>& code,
                             const std::optional<RgbaImage>& image);
    void serverStateChanged(const HostServerState& state);
    void desktopLost();
    void printPairingCode(const std::string& link, const std::optional<QRModules>& code);

    Runtime& runtime_;
    NetIo& io_;
    const Options options_;
    std::unique_ptr<Network> network_;
    // The simulated desktop; none under --desktop x11, where nothing of a
    // scene may show.
    std::optional<SimulatedDesktop> desktop_;
    // The desktop the graph runs on: the simulated one's services, or the X
    // server's under --desktop x11.
    DesktopServices services_;
    std::optional<X11Desktop> x11_;
    std::shared_ptr<ScreenCapture> capture_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<VirtualDisplayManager> displays_;
    std::shared_ptr<WindowCatalog> windowCatalog_;
    std::shared_ptr<AppCatalog> appCatalog_;
    std::shared_ptr<PhysicalMouseFence> fence_;
    std::shared_ptr<HostAudioMuteGuard> muteGuard_;
    std::shared_ptr<NightShiftColorFilter> nightShift_;
    std::shared_ptr<EncryptedBeaconSync> beacon_;
    std::shared_ptr<CloudKitEndpointSync> cloud_;
    std::shared_ptr<HttpClient> httpClient_;
    std::shared_ptr<WindowRailEngine> rail_;
    std::shared_ptr<WindowLock> windowLock_;
    std::shared_ptr<HostSessionFactory> sessions_;
    std::shared_ptr<HostServer> server_;
    std::shared_ptr<HostViewModel> model_;
    std::shared_ptr<HostMenuBarModel> menuBar_;
    std::string lastPrintedLink_;
    // Watches the start until the server listens or fails.
    HostViewModel::Subscription startWatch_;
};

}  // namespace orvane
