#include "host/server/HostServer.h"

#include <fmt/format.h>

#include <utility>

#include "core/common/Check.h"
#include "host/server/HostIdentityStore.h"
#include "host/session/GuestPushFilter.h"

namespace orvane {

namespace {

constexpr std::string_view nonceStoreFileName = "handshake_nonces.json";
// A nonce is refused for 10 minutes after its first use, and the store keeps
// at most 4096: far more handshakes than 10 minutes bring.
constexpr double nonceTimeToLiveSeconds = 600;
constexpr int nonceCapacity = 4096;

}  // namespace

std::expected<std::shared_ptr<HostServer>, StoreError> HostServer::create(Dependencies dependencies, Options options) {
    HostIdentityStore identityStore(dependencies.userDefaults, dependencies.secretStore,
                                    dependencies.folders.dataFolder());
    auto identity = identityStore.loadOrCreate();
    if (!identity) return std::unexpected(identity.error());
    std::shared_ptr<HostServer> server(new HostServer(std::move(dependencies), std::move(options),
                                                      std::move(identity->hostID),
                                                      std::move(identity->secretKeyBase64)));
    server->wireNeighbours();
    return server;
}

HostServer::HostServer(Dependencies dependencies, Options options, std::string hostID, std::string secretKeyBase64)
    : dependencies_(std::move(dependencies)),
      options_(std::move(options)),
      // A blocking queue: the grace teardown pauses on it between steps,
      // for real on a ThreadRuntime and on virtual time in tests.
      serverQueue_(dependencies_.runtime.makeBlockingQueue("com.vardel.orvane.host.server")),
      udpRecvQueue_(dependencies_.runtime.makeQueue("com.vardel.orvane.host.udprecv")),
      hostID_(std::move(hostID)),
      handBack_({.runtime = dependencies_.runtime,
                 .queue = serverQueue_,
                 .displays = dependencies_.virtualDisplayManager,
                 .catalog = dependencies_.appCatalog,
                 .audioMuteGuard = dependencies_.audioMuteGuard,
                 .fence = dependencies_.physicalMouseFence,
                 .displayBounds = dependencies_.displayBounds}),
      presence_({.processActivity = dependencies_.processActivity,
                 .nightShiftFilter = dependencies_.nightShiftFilter,
                 // The server owns its presence, so it outlives every call.
                 .report =
                     [this](const HostServerState& state) {
                         if (onServerStateChanged) onServerStateChanged(state);
                     }}),
      secretKeyBase64_(std::move(secretKeyBase64)),
      pendingSessions_(options_.pendingSessionsPerSource) {
    const Clock& clock = dependencies_.runtime.clock();
    handshakeNonceStore_ = std::make_unique<PersistentHandshakeNonceStore>(
        dependencies_.folders.dataFolder() / nonceStoreFileName, nonceTimeToLiveSeconds, nonceCapacity,
        [&clock] { return clock.wallMs(); });
}

HostServer::~HostServer() { closeDoors(); }

void HostServer::wireNeighbours() {
    // Before any session can claim a nonce: a store that cannot save says so.
    handshakeNonceStore_->onLog = logSink();
    endpoints_ = makeEndpoints();
    controlGate_ = makeControlGate();
    controlDoor_ = makeControlDoor();
    mediaDoor_ = makeMediaDoor();
    grace_ = makeGraceTeardown();
    punchPeers_ = makePunchPeers();
    usbDoor_ = makeUSBDoor();
    // Runs when the application terminates, on the manager's blocking queue,
    // just before the manager destroys its display: the machine gets its
    // speakers, pointer and windows back.
    dependencies_.virtualDisplayManager->setOnBeforeTerminateDestroy(handBack_.terminateHook());
    dependencies_.nightShiftFilter->setOnStateChanged([weak = weak_from_this()](const NightShiftLiveState&) {
        auto self = weak.lock();
        if (!self) return;
        // A full picture in the new colours at once.
        if (auto active = self->activeSession()) active->forceVisualRefresh();
    });
    dependencies_.windowRail->startContinuousTracking();
}

bool HostServer::running() const {
    std::lock_guard guard(stateLock_);
    return isRunning_;
}

HostEndpointRecord HostServer::currentEndpointRecord() const { return endpoints_->record(); }

std::shared_ptr<IsolatedSeatManagerInterface> HostServer::isolatedSeatManager() const {
    std::lock_guard guard(stateLock_);
    return isolatedSeatManager_;
}

std::shared_ptr<HostSessionInterface> HostServer::activeSession() const {
    std::lock_guard guard(stateLock_);
    return activeSession_;
}

void HostServer::log(const std::string& line) const {
    if (onLog) onLog(line);
}

std::function<void(const std::string& line)> HostServer::logSink() const {
    return [weak = weak_from_this()](const std::string& line) {
        if (auto self = weak.lock()) self->log(line);
    };
}

std::function<std::string()> HostServer::secretKeyProvider() const {
    return [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return std::string();
        std::lock_guard guard(self->stateLock_);
        return self->secretKeyBase64_;
    };
}

HostSessionContext HostServer::sessionContext() const {
    std::lock_guard guard(stateLock_);
    return {.hostName = endpoints_->hostName(),
            .secretKeyBase64 = secretKeyBase64_,
            .mediaPort = options_.mediaPort,
            .isolatedSeatManager = isolatedSeatManager_};
}

void HostServer::beginServing() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    {
        std::lock_guard guard(stateLock_);
        isRunning_ = true;
    }
    presence_.clientAbsent(HostServerState::listening());
}

void HostServer::attachIsolatedSeatManager(std::shared_ptr<IsolatedSeatManagerInterface> manager) {
    {
        std::lock_guard guard(stateLock_);
        isolatedSeatManager_ = manager;
    }
    if (!manager) return;
    manager->setOnGuestPushControl([weak = weak_from_this()](const ControlMessage& message) {
        auto self = weak.lock();
        if (!self) return;
        // The guest may relay only what it originates; the session applies
        // the same test to the pushes it takes itself.
        if (!GuestPushFilter::isRelayable(message)) {
            return self->log(fmt::format("Dropped a {} pushed by the isolated seat's guest", message.caseName()));
        }
        auto active = self->activeSession();
        if (active && active->isIsolatedSeatStreamActive()) active->sendControl(message);
    });
    manager->setOnCaptureGeometryChanged([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (auto active = self->activeSession()) active->refreshIsolatedSeatCaptureGeometry();
    });
}

void HostServer::broadcastIsolatedSeatStatus(const IsolatedSeatStatus& status) {
    auto active = activeSession();
    if (!active || !active->flags().isLive()) return;
    active->sendControl(ControlMessage::IsolatedSeatStatus{status});
}

HostServer::DebugState HostServer::debugState() const {
    ORVANE_DCHECK(serverQueue_->isCurrent()) << "the grace timer lives on the server queue";
    auto punch = punchPeers_->debugState();
    const bool latencyActivityHeld = presence_.latencyActivityHeld();
    std::lock_guard guard(stateLock_);
    return {
        .activeSession = activeSession_,
        .pendingSessionOrder = pendingSessions_.order(),
        .mediaFlowCount = mediaDoor_->flowCount(),
        .graceTimerArmed = grace_->isArmed(),
        .graceGeneration = grace_->armedGeneration(),
        .physicalInterfaces = endpoints_->physicalInterfaces(),
        .latencyActivityHeld = latencyActivityHeld,
        .hostName = endpoints_->hostName(),
        .punchSessionOrder = std::move(punch.peerOrder),
        .punchSessionCount = punch.peerCount,
        .hasUSBWatcher = usbDoor_->isOpen(),
        .hasPunchCoordinator = punch.hasCoordinator,
        .hasTcpListener = controlDoor_->isOpen(),
        .gate = controlGate_->debugState(),
    };
}

}  // namespace orvane
