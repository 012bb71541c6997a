#include "host/app/HostApplication.h"

#include "platform/vm/SeatRelay.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>

#include "core/common/Log.h"
#include "core/endpoints/NetworkInterfaceInspector.h"
#include "core/reachability/E2EERendezvousClient.h"
#include "core/reachability/E2EESignalCrypto.h"
#include "core/reachability/HostPunchCoordinator.h"
#include "core/reachability/IPv4PunchUDPSocket.h"
#include "core/reachability/PunchSocketInterface.h"
#include "host/app/AppNetwork.h"
#include "host/capture/CompressionSessionFactory.h"
#include "host/capture/SimulatedDesktopParts.h"
#include "host/capture/VirtualDisplaySpec.h"
#include "host/input/ClipboardSync.h"
#include "host/input/DesktopInputParts.h"
#include "host/input/FilePathPolicy.h"
#include "host/input/MacFileService.h"
#include "host/rail/WindowRailEngine.h"
#include "host/seat/SeatBridgeSettings.h"
#include "host/seat/SeatGuestInstaller.h"
#include "host/session/DefaultHostSessionFactory.h"
#include "host/session/HostSession.h"
#include "host/session/SystemFallbackUDPConnector.h"
#include "host/session/SystemUdpPathInspector.h"
#include "host/stream/LiveStreamController.h"
#include "host/stream/RotationTrace.h"
#include "host/stream/WindowLock.h"
#include "host/workspace/SessionWorkspace.h"
#include "platform/cloud/EntitlementLookup.h"
#include "platform/desktop/AudioHardwareChoice.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/media/VideoCompression.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/net/UnixStreamConnector.h"
#include "platform/runtime/ProcessMemory.h"
#include "platform/store/UserFolders.h"
#include "platform/system/DBusNotificationCenter.h"
#include "platform/system/SimulatedNotificationBus.h"
#include "platform/system/SystemLog.h"

namespace orvane {

namespace {

// "[STATS]" comes every few seconds while a stream runs: out of the log
// unless the user asks for it with this setting.
constexpr std::string_view logStreamStatisticsKey = "OrvaneHost.logStreamStatistics";

LogLevel statisticsLogLevel(const UserDefaults& defaults) {
    return defaults.boolValue(logStreamStatisticsKey).value_or(false) ? LogLevel::info : LogLevel::debug;
}

// The sibling apps' rail updates travel over the session bus when one
// answers; otherwise the rail is shared within this process only.
std::shared_ptr<DistributedNotificationCenter> railNotificationCenter(Runtime& runtime) {
    const SystemLog railLog{"com.vardel.orvane.mac", "WindowRail"};
    auto dbus = std::make_shared<DBusNotificationCenter>(runtime, DBusNotificationCenter::Options{});
    if (dbus->isConnected()) {
        railLog.log("[WindowRail] shared rail updates travel over the session bus");
        return dbus;
    }
    railLog.log("[WindowRail] no session bus: shared rail updates stay in this process");
    auto bus = SimulatedNotificationBus::make(runtime);
    // The bus keeps its centres; the centre handed out keeps the bus.
    return std::shared_ptr<DistributedNotificationCenter>(bus, bus->centerForProcess(::getpid()).get());
}

// The folder shared with the sibling apps (made private by the first
// write); none without a home folder.
std::filesystem::path railEcosystemFolder() {
    auto folders = UserFolders::fromEnvironment();
    return folders ? folders->ecosystemFolder() : std::filesystem::path();
}

}  // namespace

std::expected<std::unique_ptr<HostApplication>, std::string> HostApplication::build(Runtime& runtime, NetIo& io,
                                                                                    Options options) {
    std::unique_ptr<HostApplication> application(new HostApplication(runtime, io, std::move(options)));
    if (auto failure = application->buildGraph()) return std::unexpected(*failure);
    return application;
}

namespace {

// Every connection waiting for its hello holds a descriptor, and the usual
// soft limit (1024) is below what the gate may hold: the soft limit goes up
// to the hard one, and the gate keeps at most half of it, so that the host's
// own files, sockets and pipes always find one and a flood meets the gate's
// eviction rather than a failing accept().
size_t pendingConnectionLimit(std::optional<int64_t> configured, size_t fallback) {
    const size_t wanted = configured && *configured > 0 ? static_cast<size_t>(*configured) : fallback;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return wanted;
    if (files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    if (files.rlim_cur == RLIM_INFINITY) return wanted;
    return std::clamp<size_t>(wanted, 1, std::max<size_t>(files.rlim_cur / 2, 1));
}

// Where the beacon's token file is looked for: an absolute HOME, or nowhere
// (a relative one would make the working folder decide).
std::filesystem::path beaconHomeFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return "/nonexistent";
    return home;
}

}  // namespace

HostApplication::HostApplication(Runtime& runtime, NetIo& io, Options options)
    : runtime_(runtime),
      io_(io),
      options_(std::move(options)),
      network_(std::make_unique<AppNetwork>(io,
                                            AppNetwork::Options{
                                                .listenAddress = options_.commandLine.listenAddress.value_or(""),
                                                .advertise = !options_.commandLine.noAdvertise,
                                            })),
      desktop_(
          options_.commandLine.desktop == DesktopKind::simulated
              ? std::optional(SimulatedDesktop::make(runtime, options_.scene ? *options_.scene : defaultDesktopScene(),
                                                     {}, options_.desktopJournal))
              : std::nullopt),
      services_(desktop_ ? desktop_->services : DesktopServices{}),
      capture_(desktop_ ? std::make_shared<SimulatedScreenCapture>(runtime, desktop_->model) : nullptr),
      defaults_(std::make_shared<UserDefaults>(options_.folders.defaultsFile())) {}

HostApplication::~HostApplication() = default;

// Every session streams the simulated desktop through engines of its own,
// over one compression service and the platform's audio converters; its
// window magnet moves windows through the host's one app catalog.
LiveStreamEngines::Parts HostApplication::streamEngineParts() const {
    return {.runtime = runtime_,
            .screenCapture = capture_,
            .windowServer = services_.windowServer,
            .cursorSource = services_.cursor,
            .compressionSessions =
                std::make_shared<CompressionSessionFactory>(std::make_shared<VideoCompression>(runtime_)),
            .audioConverters = std::make_shared<DefaultAudioConverterFactory>(),
            .nightShiftFilter = nightShift_,
            .appCatalog = appCatalog_,
            .workspace = services_.workspace,
            .accessibility = services_.accessibility};
}

std::optional<std::string> HostApplication::buildGraph() {
    if (options_.commandLine.desktop == DesktopKind::x11) {
        const auto command = defaults_->stringValue(commandModifierKey);
        auto opened = X11Desktop::open(runtime_, "",
                                       {.commandModifier = commandModifierFromSetting(command.value_or("")),
                                        .onConnectionLost = [this] { desktopLost(); },
                                        .dataFolder = options_.folders.dataFolder()});
        if (!opened) return opened.error();
        x11_ = std::move(*opened);
        x11_->fill(services_);
        capture_ = x11_->capture;
    }
    // 1 to 7: the components the server holds.
    displays_ = VirtualDisplayManager::create(virtualDisplayManagerParts(runtime_, services_));
    windowCatalog_ = WindowCatalog::create({.runtime = runtime_,
                                            .screenCapture = capture_,
                                            .windowServer = services_.windowServer,
                                            .workspace = services_.workspace,
                                            .accessibility = services_.accessibility});
    appCatalog_ = AppCatalog::create({.runtime = runtime_,
                                      .userDefaults = defaults_,
                                      .dataFolder = options_.folders.dataFolder(),
                                      .windowCatalog = windowCatalog_,
                                      .windowServer = services_.windowServer,
                                      .workspace = services_.workspace,
                                      .accessibility = services_.accessibility,
                                      .launcher = services_.launcher,
                                      .screens = services_.screens,
                                      .appBundles = services_.appBundles});
    // A window that a single-window capture fits to its client is the
    // user's and goes back as the catalog's own moves do; what a host that
    // could not put back (a crash) left moved goes back at this start.
    windowCatalog_->setChangeObserver(
        {.willChange =
             [weak = std::weak_ptr(appCatalog_)](uint32_t windowID, int32_t pid, const Rect& before) {
                 if (auto catalog = weak.lock()) catalog->rememberWindowBeforeChange(windowID, pid, before);
             },
         .didChange =
             [weak = std::weak_ptr(appCatalog_)](uint32_t windowID, const Rect& after) {
                 if (auto catalog = weak.lock()) catalog->notePlacedWindow(windowID, after);
             }});
    appCatalog_->restoreMovedWindows({.includingSpawned = true});
    const auto displayBounds = windowServerDisplayBounds(services_.windowServer);
    fence_ = PhysicalMouseFence::create(mouseFenceParts(runtime_, services_, defaults_));
    const auto audio =
        chooseAudioHardware(runtime_, services_.audioHardware, x11_ ? "no audio device" : "the simulated devices");
    muteGuard_ = HostAudioMuteGuard::create({.runtime = runtime_, .audio = audio.hardware, .defaults = defaults_});
    nightShift_ = NightShiftColorFilter::create(
        {.runtime = runtime_, .defaults = defaults_, .statusSource = services_.nightShift});
    // The beacon publishes only once its settings name an owner and the
    // token file passes its checks; the cloud is never reached on Linux
    // (no process has the entitlement), so it needs no database.
    httpClient_ = std::make_shared<CurlHttpClient>(io_);
    beacon_ = EncryptedBeaconSync::make({.runtime = runtime_,
                                         .http = httpClient_,
                                         .settings = BeaconSettings::fromUserDefaults(*defaults_),
                                         .homeFolder = beaconHomeFolder()});
    cloud_ = std::make_shared<CloudKitEndpointSync>(
        std::nullopt, CloudKitEndpointSync::Dependencies{
                          .entitlements = std::make_shared<ProcessEntitlementLookup>(),
                          .openPrivateDatabase = [](const std::string&) { return std::shared_ptr<CloudDatabase>(); },
                          .clock = runtime_.clock()});

    // 8: the server. The codec probe runs once, for the sessions and the model.
    const auto hardwareCodecs =
        CompressionSessionFactory(std::make_shared<VideoCompression>(runtime_)).supportedHardwareCodecs();
    auto rail = WindowRailEngine::make({.runtime = runtime_,
                                        .windowServer = services_.windowServer,
                                        .workspace = services_.workspace,
                                        .accessibility = services_.accessibility,
                                        .notificationCenter = railNotificationCenter(runtime_),
                                        .ecosystemFolder = railEcosystemFolder(),
                                        .launcher = services_.launcher});
    // One front-window memory for the whole host, outliving every session;
    // the front window is the rail's capture.
    auto anchors = std::make_shared<ReconnectAnchorCache>(
        runtime_.clock(), [weak = std::weak_ptr<WindowRailEngine>(rail)]() -> std::optional<OVRailWindowItem> {
            const auto engine = weak.lock();
            return engine ? engine->captureFrontmostActiveWindow() : std::nullopt;
        });
    // One window lock for the server and every session.
    auto windowLock = std::make_shared<WindowLock>(WindowLock::Parts{.runtime = runtime_,
                                                                     .anchors = anchors,
                                                                     .rail = rail,
                                                                     .windowCatalog = windowCatalog_,
                                                                     .workspace = services_.workspace,
                                                                     .eventPoster = services_.eventPoster});
    rail_ = rail;
    windowLock_ = windowLock;
    // One refused-peer log for the sessions' refusals and the server's.
    auto refusedPeers = std::make_shared<RefusedPeerLog>(runtime_.clock());
    SessionEngineMakers makers;
    // Clipboard and files share one path policy; without a home folder no
    // path can be judged, and the policy refuses every one.
    auto places = FilePathPolicy::placesFromEnvironment();
    if (places) {
        for (const auto& folder :
             {options_.folders.dataFolder(), options_.folders.logFolder(), options_.folders.configFolder()})
            places->extraBlocked.push_back(folder);
    } else {
        Logger{"Files"}.warning("no home folder: the remote files and the clipboard's files refuse every path");
    }
    auto policy =
        std::make_shared<const FilePathPolicy>(places ? std::move(*places) : FilePathPolicy::refusingEverything());
    makers.clipboardSync = [&runtime = runtime_, services = services_, policy] {
        return ClipboardSync::create(
            {.runtime = runtime, .pasteboard = services.pasteboard, .workspace = services.workspace, .policy = policy});
    };
    makers.fileService = [&runtime = runtime_, workspace = services_.workspace, policy] {
        return std::make_shared<MacFileService>(MacFileService::Options{
            .policy = *policy, .clock = runtime.clock(), .workspace = workspace, .mainQueue = runtime.mainQueue()});
    };
    // Each session injects its client's input into the desktop it streams.
    makers.inputInjector = [parts = inputInjectorParts(runtime_, services_, windowCatalog_), rail]() mutable {
        parts.rail = rail;
        return InputInjector::create(parts);
    };
    // Each session reads the focused element and the menus of its desktop.
    makers.semanticBridge = [&runtime = runtime_, services = services_] {
        return makeSemanticBridge(runtime, services);
    };
    makers.streamController =
        LiveStreamController::maker([parts = streamEngineParts()] { return LiveStreamEngines::make(parts); },
                                    {.virtualDisplayManager = displays_,
                                     .windowCatalog = windowCatalog_,
                                     .appCatalog = appCatalog_,
                                     .physicalMouseFence = fence_,
                                     .audioMuteGuard = muteGuard_,
                                     .nightShiftFilter = nightShift_,
                                     .windowRail = rail,
                                     .windowLock = windowLock,
                                     .reconnectAnchors = anchors,
                                     .rotationTraceFile = options_.folders.logFolder() / RotationTrace::fileName,
                                     .displayBounds = displayBounds});
    makers.workspaceController = SessionWorkspace::maker({.virtualDisplayManager = displays_,
                                                          .windowCatalog = windowCatalog_,
                                                          .appCatalog = appCatalog_,
                                                          .physicalMouseFence = fence_,
                                                          .windowRail = rail,
                                                          .workspace = services_.workspace,
                                                          .windowServer = services_.windowServer,
                                                          .displayBounds = displayBounds});
    auto sessions = std::make_shared<DefaultHostSessionFactory>(
        runtime_,
        SessionServices{
            .windowCatalog = windowCatalog_,
            .appCatalog = appCatalog_,
            .physicalMouseFence = fence_,
            .audioMuteGuard = muteGuard_,
            .isolatedSeatManager = nullptr,
            .udpPathInspector = std::make_shared<SystemUdpPathInspector>(io_),
            .supportedHardwareCodecs = [codecs = hardwareCodecs] { return codecs; },
            .isProcessTrustedForAccessibility = [trust = services_.accessibility] { return trust->isProcessTrusted(); },
            .makeFallbackUDPConnection =
                systemFallbackUDPConnector(io_, options_.commandLine.listenAddress.value_or("")),
            .refusedPeerLog = refusedPeers,
        },
        makers);
    sessions_ = sessions;
    HostServer::Options serverOptions;
    const auto& line = options_.commandLine;
    if (line.controlPort) serverOptions.controlPort = *line.controlPort;
    if (line.mediaPort) serverOptions.mediaPort = *line.mediaPort;
    if (line.punchPort) serverOptions.punchPort = *line.punchPort;
    if (const auto perSource = defaults_->integerValue(pendingSessionsPerAddressKey); perSource && *perSource > 0) {
        serverOptions.pendingSessionsPerSource = static_cast<size_t>(*perSource);
    }
    serverOptions.pendingConnectionLimit =
        pendingConnectionLimit(defaults_->integerValue(pendingConnectionsKey), serverOptions.pendingConnectionLimit);
    auto inspector = std::make_shared<NetworkInterfaceInspector>();
    auto made = HostServer::create(
        {
            .runtime = runtime_,
            .network = *network_,
            .sessionFactory = sessions,
            .virtualDisplayManager = displays_,
            .windowCatalog = windowCatalog_,
            .appCatalog = appCatalog_,
            .physicalMouseFence = fence_,
            .audioMuteGuard = muteGuard_,
            .nightShiftFilter = nightShift_,
            .cloudSync = cloud_,
            .beaconSync = beacon_,
            .interfaceInspector = inspector,
            .windowRail = rail,
            .windowLock = windowLock,
            .processActivity = std::make_shared<ProcessActivity>(),
            .userDefaults = defaults_,
            .secretStore = std::make_shared<SecretStore>(options_.folders.secretsFolder()),
            .folders = options_.folders,
            .displayBounds = displayBounds,
            .localizedHostName = [] { return std::optional<std::string>(); },
            .usbMuxConnector = usbMuxConnector(),
            .refusedPeerLog = refusedPeers,
            .makePunchCoordinator = listensOnIPv6Only() ? nullptr : punchCoordinatorFactory(inspector),
            .returnFreedMemory = ProcessMemory::returnFreedMemory,
        },
        serverOptions);
    if (!made) return "the host identity could not be kept: " + made.error().description;
    server_ = *made;

    // 9: the host model, then the menu-bar model.
    auto capture = capture_;
    auto accessibility = services_.accessibility;
    model_ = HostViewModel::create({
        .runtime = runtime_,
        .server = std::make_shared<HostServerBinding>(server_),
        .isolatedSeatManager = nullptr,
        .physicalMouseFence = fence_,
        .audioMuteGuard = muteGuard_,
        .nightShiftFilter = nightShift_,
        .appCatalog = appCatalog_,
        .virtualDisplayManager = displays_,
        .userDefaults = defaults_,
        .log = std::make_shared<HostLog>(HostLog::Options{.now = [this] { return runtime_.clock().now(); },
                                                          .queue = runtime_.mainQueue(),
                                                          .statisticsLevel = statisticsLogLevel(*defaults_)}),
        .screenRecordingPermission = [capture] { return capture->preflightAccess(); },
        .accessibilityPermission = [accessibility] { return accessibility->isProcessTrusted(); },
        .supportedCodecs = hardwareCodecs,
        .arguments = options_.arguments,
        .dashboardWindowVisible = options_.dashboardWindowVisible,
        .onPairingCode = [this](const std::string& link, const std::optional<QRModules>& code,
                                const std::optional<RgbaImage>& image) { pairingCodeRendered(link, code, image); },
        .isolatedSeat = isolatedSeatParts(),
        .requestScreenRecordingAccess = [capture] { capture->requestAccess(); },
        .requestAccessibilityTrust = [accessibility] { accessibility->requestTrust(); },
        .workspace = services_.workspace,
    });
    menuBar_ = std::make_shared<HostMenuBarModel>();
    menuBar_->onStatusSummaryChanged = [this](const std::string& summary) {
        options_.printOut("状态: " + summary + "\n");
    };
    return std::nullopt;
}

std::shared_ptr<StreamConnector> HostApplication::usbMuxConnector() {
    // The daemon's own variable ("UNIX:<path>") moves its socket, as for its
    // other clients.
    std::string path(usbMuxSocketPath);
    if (const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
        address && std::string_view(address).starts_with("UNIX:")) {
        path = std::string(address).substr(5);
    }
    std::error_code error;
    if (!std::filesystem::is_socket(path, error)) {
        Logger{"USB"}.info("USB door off: no usbmuxd socket at {}", path);
        return nullptr;
    }
    // 4 MiB lets a whole video frame sit in the kernel while the device reads.
    return std::make_shared<UnixStreamConnector>(
        io_.context(), UnixStreamConnectorOptions{.path = path, .socketBufferBytes = 4 << 20});
}

IsolatedSeatManager::Parts HostApplication::isolatedSeatParts() {
    // The guest's network hands the guest's connections to the host on
    // loopback, so the bridge listens there and nowhere else, while the
    // agent's launch file names the gateway the guest dials.
    const auto settings = SeatBridgeSettings::fromUserDefaults(*defaults_);
    const uint16_t port = options_.commandLine.seatBridgePort.value_or(settings.bridgePort);
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return {.runtime = runtime_,
            .network = *network_,
            .store = {.dataFolder = options_.folders.dataFolder(),
                      .cacheFolder = options_.folders.cacheFolder(),
                      .homeFolder = beaconHomeFolder(),
                      .gatewayIP = settings.gatewayIP,
                      .bridgePort = port},
            .bridgeBindAddress = "127.0.0.1",
            .bridgePort = port,
            // The host's own windows exist only on the simulated desktop.
            .appWindows = desktop_ ? desktop_->appWindows : nullptr,
            .screens = services_.screens,
            .makeGuestMachine =
                [&runtime = runtime_, program, port](QemuGuestMachineOptions options) {
                    // Our own program relays each guest connection to the bridge.
                    options.relayCommand = SeatRelay::command(program, port, options.folder / "relay");
                    return std::static_pointer_cast<GuestMachineInterface>(QemuGuestMachine::make(runtime, options));
                },
            .accelerator = settings.accelerator,
            .kvmUsable = [] { return ::access("/dev/kvm", R_OK | W_OK) == 0; },
            .installer = SeatGuestInstaller::create({.runtime = runtime_})};
}

bool HostApplication::listensOnIPv6Only() const {
    // The punch socket is IPv4 only: a host held to one IPv6 address has no
    // IPv4 address to punch from.
    const auto& address = options_.commandLine.listenAddress;
    return address && address->find(':') != std::string::npos;
}

HostPunchCoordinatorFactory HostApplication::punchCoordinatorFactory(
    std::shared_ptr<NetworkInterfaceInspectorInterface> inspector) {
    // Signalling, relay and rendezvous STUN stay off until a rendezvous host
    // is set; public STUN servers are probed once the setting names them.
    const auto settings = RendezvousSettings::forRendezvousHost(
        defaults_->stringValue(rendezvousHostKey),
        RendezvousSettings::publicSTUNServers(defaults_->stringValue(RendezvousSettings::publicSTUNServersKey)));
    std::map<std::string, std::string> environment;
    if (auto url = AppFolders::processEnvironment(E2EESignalCrypto::signalURLEnvironmentKey)) {
        environment.emplace(std::string(E2EESignalCrypto::signalURLEnvironmentKey), *url);
    }
    auto rendezvous = E2EERendezvousClient::make(httpClient_, runtime_, settings.signalBaseURL, environment);
    return HostPunchCoordinator::factory(
        runtime_,
        [this]() -> std::shared_ptr<PunchSocketInterface> {
            return std::make_shared<IPv4PunchSocketAdapter>(IPv4PunchUDPSocket::make(io_, runtime_));
        },
        {.socket = nullptr,
         .rendezvous = rendezvous,
         .inspector = std::move(inspector),
         .settings = settings,
         .bindAddress = options_.commandLine.listenAddress.value_or("")});
}

namespace {

// `name` when `held` is the real class, "other" for anything standing in for
// it, "none" when nothing is held.
template <class Real, class Held>
std::string kindOf(const std::shared_ptr<Held>& held, std::string_view name) {
    if (!held) return "none";
    return dynamic_cast<const Real*>(held.get()) != nullptr ? std::string(name) : "other";
}

}  // namespace

HostApplication::DebugState HostApplication::debugState() const {
    const bool onX11 = x11_.has_value();
    std::shared_ptr<IsolatedSeatManager> seat;
    if (model_) seat = std::shared_ptr<IsolatedSeatManager>(model_, &model_->isolatedSeatManager());
    return {.components = {
                {"desktop", onX11 ? "X11Desktop" : "SimulatedDesktop"},
                {"screenCapture", onX11 ? kindOf<X11ScreenCapture>(capture_, "X11ScreenCapture")
                                        : kindOf<SimulatedScreenCapture>(capture_, "SimulatedScreenCapture")},
                {"virtualDisplayManager", kindOf<VirtualDisplayManager>(displays_, "VirtualDisplayManager")},
                {"windowCatalog", kindOf<WindowCatalog>(windowCatalog_, "WindowCatalog")},
                {"appCatalog", kindOf<AppCatalog>(appCatalog_, "AppCatalog")},
                {"physicalMouseFence", kindOf<PhysicalMouseFence>(fence_, "PhysicalMouseFence")},
                {"audioMuteGuard", kindOf<HostAudioMuteGuard>(muteGuard_, "HostAudioMuteGuard")},
                {"nightShiftFilter", kindOf<NightShiftColorFilter>(nightShift_, "NightShiftColorFilter")},
                {"cloudSync", kindOf<CloudKitEndpointSync>(cloud_, "CloudKitEndpointSync")},
                {"beaconSync", kindOf<EncryptedBeaconSync>(beacon_, "EncryptedBeaconSync")},
                {"windowRail", kindOf<WindowRailEngine>(rail_, "WindowRailEngine")},
                {"windowLock", kindOf<WindowLock>(windowLock_, "WindowLock")},
                {"sessionFactory", kindOf<DefaultHostSessionFactory>(sessions_, "DefaultHostSessionFactory")},
                {"server", kindOf<HostServer>(server_, "HostServer")},
                {"viewModel", kindOf<HostViewModel>(model_, "HostViewModel")},
                {"viewModel.server",
                 model_ ? kindOf<HostServerBinding>(model_->server(), "HostServerBinding") : std::string("none")},
                {"isolatedSeatManager", kindOf<IsolatedSeatManager>(seat, "IsolatedSeatManager")},
                {"menuBarModel", kindOf<HostMenuBarModel>(menuBar_, "HostMenuBarModel")},
            }};
}

std::vector<HostApplication::ComponentKind> HostApplication::sessionEngineKinds(
    const std::shared_ptr<HostSessionInterface>& made) {
    const auto session = std::dynamic_pointer_cast<HostSession>(made);
    if (!session) return {};
    const auto& engines = session->core().engines;
    return {
        {"inputInjector", kindOf<InputInjector>(engines.inputInjector, "InputInjector")},
        {"clipboardSync", kindOf<ClipboardSync>(engines.clipboardSync, "ClipboardSync")},
        {"semanticBridge", kindOf<AccessibilitySemanticBridge>(engines.semanticBridge, "AccessibilitySemanticBridge")},
        {"fileService", kindOf<MacFileService>(engines.fileService, "MacFileService")},
        {"stream", kindOf<LiveStreamController>(engines.stream, "LiveStreamController")},
        {"workspace", kindOf<SessionWorkspace>(engines.workspace, "SessionWorkspace")},
    };
}

void HostApplication::launch() {
    menuBar_->bind(*model_);
    startWatch_ = model_->subscribeServerState([this](const HostServerState& state) { serverStateChanged(state); });
    model_->startIfNeeded();
}

void HostApplication::dashboardAppeared() { menuBar_->bind(*model_); }

void HostApplication::serverStateChanged(const HostServerState& state) {
    if (state.kind == HostServerState::Kind::listening) {
        startWatch_.reset();
    } else if (state.kind == HostServerState::Kind::error) {
        startWatch_.reset();
        if (options_.onStartFailed) options_.onStartFailed(state.errorText);
    }
}

void HostApplication::desktopLost() {
    // Nothing of the host works without its X server, and a new server
    // holds none of the windows it knew: ending lets a service manager start
    // it afresh.
    Logger{"X11"}.error("lost the X display \"{}\"; the host stops", x11_ ? x11_->connection->displayName() : "");
    if (options_.onDesktopLost) options_.onDesktopLost();
}

void HostApplication::pairingCodeRendered(const std::string& link, const std::optional<QRModules>& code,
                                          const std::optional<RgbaImage>& image) {
    // The image is kept fresh at every record. The terminal shows a link only
    // while the server runs: the record the model starts with goes by
    // unprinted, and the one the start refreshes (right after every listener
    // is bound) is the first shown; later only a changed link is.
    if (image) (void)savePairingCodeImage(*image, options_.folders.dataFolder() / pairingImageName);
    if (!model_) return;
    const auto kind = model_->serverState().kind;
    if (kind == HostServerState::Kind::stopped || kind == HostServerState::Kind::error) return;
    printPairingCode(link, code);
}

void HostApplication::printPairingCode(const std::string& link, const std::optional<QRModules>& code) {
    if (link == lastPrintedLink_) return;
    lastPrintedLink_ = link;
    std::string text = "配对链接:\n" + link + "\n";
    if (code) text += qrCodeHalfBlocks(*code);
    options_.printOut(text);
}

}  // namespace orvane
