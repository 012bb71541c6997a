#include "tests/e2e/support/LoopbackHost.h"

#include <thread>

#include "core/reachability/IPv4PunchUDPSocket.h"
#include "core/reachability/PunchSocketInterface.h"
#include "host/capture/CompressionSessionFactory.h"
#include "host/capture/SimulatedDesktopParts.h"
#include "host/input/DesktopInputParts.h"
#include "host/rail/WindowRailEngine.h"
#include "host/session/DefaultHostSessionFactory.h"
#include "host/session/SystemFallbackUDPConnector.h"
#include "host/stream/LiveStreamController.h"
#include "host/workspace/SessionWorkspace.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/DesktopSceneLoader.h"
#include "platform/media/AudioConverter.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/media/VideoCompression.h"
#include "platform/net/CurlHttpClient.h"
#include "tests/host/session/support/IdleSessionEngines.h"

namespace orvane::e2e {

namespace {

DesktopScene sceneFrom(const std::optional<std::string>& json, std::string& failure) {
    if (!json) return defaultDesktopScene();
    auto scene = loadDesktopScene(*json);
    if (scene) return std::move(*scene);
    failure = "the scene does not load: " + message(scene.error());
    return defaultDesktopScene();
}

}  // namespace

LoopbackHost::LoopbackHost() : LoopbackHost(Options{}) {}

LoopbackHost::LoopbackHost(Options options)
    : desktop(SimulatedDesktop::make(runtime, sceneFrom(options.sceneJson, failure_))),
      displays(VirtualDisplayManager::create(virtualDisplayManagerParts(runtime, desktop.services))),
      windows(WindowCatalog::create({runtime, std::make_shared<SimulatedScreenCapture>(runtime, desktop.model),
                                     desktop.windowServer, desktop.workspace, desktop.accessibility})) {
    if (!failure_.empty()) return;
    if (options.appCatalogFolder) {
        appCatalog = AppCatalog::create({.runtime = runtime,
                                         .userDefaults = nullptr,
                                         .dataFolder = options.appCatalogFolder,
                                         .windowCatalog = windows,
                                         .windowServer = desktop.windowServer,
                                         .workspace = desktop.workspace,
                                         .accessibility = desktop.accessibility,
                                         .launcher = desktop.launcher,
                                         .screens = desktop.screens});
    }
    if (options.realRail) {
        rail = WindowRailEngine::make({.runtime = runtime,
                                       .windowServer = desktop.windowServer,
                                       .workspace = desktop.workspace,
                                       .accessibility = desktop.accessibility});
    }
    // The real punch door on an ephemeral port, unpinned, signalling off.
    const auto punchDoors = HostPunchCoordinator::factory(
        runtime, [this] { return std::make_shared<IPv4PunchSocketAdapter>(IPv4PunchUDPSocket::make(io, runtime)); },
        {.socket = nullptr,
         .rendezvous = E2EERendezvousClient::make(std::make_shared<CurlHttpClient>(io), runtime, "", {}),
         .inspector = harness.inspector,
         .settings = {},
         .primaryInterfaceName = [] { return std::nullopt; }});
    harness.punchCoordinatorFactory = [this, punchDoors](HostPunchCoordinatorConfig config) {
        punchDoor_ = punchDoors(std::move(config));
        return punchDoor_;
    };
    // Whatever the test leaves out does nothing.
    SessionEngineMakers given = options.makers ? options.makers(*this) : SessionEngineMakers{};
    if (!given.streamController) {
        // Streams nothing, yet lists the scene's displays as a live stream does.
        given.streamController = [displays = displays](const std::shared_ptr<StreamSessionPort>& session) {
            auto idle = std::make_shared<testing::IdleStreamController>(session->lifecycle(), session->mediaLink());
            idle->displaySource = [displays] { return displays->listOnlineDisplays(); };
            return std::shared_ptr<StreamController>(idle);
        };
    }
    const SessionEngineMakers makers = testing::withIdleEngines(std::move(given));
    auto dependencies = harness.dependencies();
    dependencies.sessionFactory = std::make_shared<RecordingSessionFactory>(
        std::make_shared<DefaultHostSessionFactory>(runtime, sessionServices(), makers), madeSessions_);
    dependencies.virtualDisplayManager = displays;
    dependencies.windowCatalog = windows;
    auto made = HostServer::create(dependencies, {.controlPort = 0, .mediaPort = 0, .punchPort = 0});
    if (!made) {
        failure_ = "the server was not made: " + made.error().description;
        return;
    }
    server = *made;
    server->serverQueue()->sync([&] {
        if (server->startControlListener()) failure_ = "the control listener failed";
        if (server->startMediaListener()) failure_ = "the media listener failed";
        server->performEndpointRefresh(false);
    });
    link_ = server->currentEndpointRecord().toPairingURI();
}

SessionEngineMakers LoopbackHost::liveStreamMakers(LoopbackHost& host) {
    SessionEngineMakers makers;
    auto& runtime = host.runtime;
    LiveStreamEngines::Parts parts{
        .runtime = runtime,
        .screenCapture = std::make_shared<SimulatedScreenCapture>(runtime, host.desktop.model),
        .windowServer = host.desktop.windowServer,
        .cursorSource = host.desktop.cursor,
        .compressionSessions = std::make_shared<CompressionSessionFactory>(std::make_shared<VideoCompression>(runtime)),
        .audioConverters = std::make_shared<DefaultAudioConverterFactory>(),
        // As in the host program: with the real catalog, each session's window magnet.
        .appCatalog = host.appCatalog,
        .workspace = host.desktop.workspace,
        .accessibility = host.desktop.accessibility,
    };
    makers.streamController =
        LiveStreamController::maker([parts] { return LiveStreamEngines::make(parts); }, host.streamServices());
    return makers;
}

SessionEngineMakers LoopbackHost::workspaceMakers(LoopbackHost& host) {
    auto makers = liveStreamMakers(host);
    makers.semanticBridge = [&host] { return makeSemanticBridge(host.runtime, host.desktop.services); };
    makers.workspaceController =
        SessionWorkspace::maker({.virtualDisplayManager = host.displays,
                                 .windowCatalog = host.windows,
                                 .appCatalog = host.appCatalog,
                                 .physicalMouseFence = host.harness.fence,
                                 .windowRail = host.rail,
                                 .workspace = host.desktop.workspace,
                                 .windowServer = host.desktop.windowServer,
                                 .displayBounds = windowServerDisplayBounds(host.desktop.windowServer)});
    return makers;
}

StreamServices LoopbackHost::streamServices() {
    return {
        .virtualDisplayManager = displays,
        .windowCatalog = windows,
        .appCatalog = appCatalog ? std::shared_ptr<AppCatalogInterface>(appCatalog) : harness.catalog,
        .physicalMouseFence = harness.fence,
        .audioMuteGuard = harness.muteGuard,
        .nightShiftFilter = nullptr,
        .windowRail = rail ? std::shared_ptr<WindowRailEngineInterface>(rail) : harness.rail,
        .windowLock = harness.windowLock,
        .isolatedSeatManager = nullptr,
        .displayBounds =
            [inUse = servicesInUse_, windowServer = desktop.windowServer](uint32_t displayID) {
                const auto bounds = windowServer->displayBounds(displayID);
                if (!bounds) return std::optional<DisplayRect>();
                return std::optional<DisplayRect>(DisplayRect{bounds->x, bounds->y, bounds->width, bounds->height});
            },
    };
}

SessionServices LoopbackHost::sessionServices() {
    return {
        .windowCatalog = windows,
        .appCatalog = appCatalog ? std::shared_ptr<AppCatalogInterface>(appCatalog) : harness.catalog,
        .physicalMouseFence = harness.fence,
        .audioMuteGuard = harness.muteGuard,
        .isolatedSeatManager = nullptr,
        .udpPathInspector = nullptr,
        // The encoder's default hardware set, in its order.
        .supportedHardwareCodecs =
            [] {
                return std::vector<VideoCodecType>{VideoCodecType::hevcMain42210, VideoCodecType::hevcMain10,
                                                   VideoCodecType::hevcMain, VideoCodecType::h264High};
            },
        .isProcessTrustedForAccessibility = [trust = desktop.accessibility] { return trust->isProcessTrusted(); },
        .makeFallbackUDPConnection = systemFallbackUDPConnector(io),
    };
}

LoopbackHost::~LoopbackHost() {
    if (server) server->stop();
    server.reset();
    punchDoor_.reset();
    // A closed session's workspace disposal runs on after the server is
    // gone, holding the session services; the harness's fakes record into
    // the harness, so it must not go before the last of those jobs.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (servicesInUse_.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(servicesInUse_.use_count(), 1) << "a session's work outlived the host";
}

std::shared_ptr<HostSession> LoopbackHost::lastSession() const {
    std::lock_guard guard(madeSessions_->mutex);
    return madeSessions_->sessions.empty()
               ? nullptr
               : std::dynamic_pointer_cast<HostSession>(madeSessions_->sessions.back().lock());
}

uint16_t LoopbackHost::controlPort() const { return server ? server->boundControlPort() : 0; }
uint16_t LoopbackHost::mediaPort() const { return server ? server->boundMediaPort() : 0; }

std::expected<TestClient, std::string> LoopbackHost::connect(TestClient::Options options) {
    auto made = TestClient::fromPairingLink(link_, std::move(options));
    if (!made) return std::unexpected(made.error());
    if (!made->connect(controlPort())) return std::unexpected("the control port did not take the connection");
    return std::move(*made);
}

std::expected<LoopbackHost::Welcomed, std::string> LoopbackHost::connectWelcomed(TestClient::Options options) {
    auto client = connect(std::move(options));
    if (!client) return std::unexpected(client.error());
    if (!client->sendHello(nowMs())) return std::unexpected("the hello was not sent");
    auto welcome = client->receiveCase<ControlMessage::Welcome>(wait);
    if (!welcome || !client->sessionCrypto()) return std::unexpected("no welcome came");
    return Welcomed{std::move(*client), std::move(*welcome)};
}

uint16_t LoopbackHost::startPunchDoor() {
    server->serverQueue()->sync([&] { server->startPunchCoordinator(); });
    return punchDoor_ ? punchDoor_->boundPort() : 0;
}

}  // namespace orvane::e2e
