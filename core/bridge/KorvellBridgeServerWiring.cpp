// What each part of the bridge gets of the others. Every neighbour function
// takes the server's lock for one short step at most and calls the owner's
// callbacks only after releasing it.

#include <utility>

#include "core/bridge/KorvellBridgeServer.h"
#include "core/bridge/KorvellHTTPRequestParser.h"

namespace orvane {

std::shared_ptr<KorvellBridgeListeners> KorvellBridgeServer::makeListeners() {
    const std::weak_ptr<KorvellBridgeServer> weak = weak_from_this();
    return std::make_shared<KorvellBridgeListeners>(KorvellBridgeListeners::Dependencies{
        .runtime = runtime_,
        .network = network_,
        .preferredPorts = preferredPorts_,
        .controlQueue = controlQueue_,
        .rxQueue = rxQueue_,
        .isRunning =
            [weak] {
                auto self = weak.lock();
                if (!self) return false;
                std::lock_guard guard(self->lock_);
                return self->state_.isRunning;
            },
        .handleRequest =
            [weak](const KorvellHTTPRequest& request, KorvellBridgeTrack track, bool isAWDL) {
                auto self = weak.lock();
                if (!self) return KorvellHTTPResponse::errorResponse(503, "stopped");
                return self->handleHTTPRequest(request, track, isAWDL, self->wallTimeNow());
            },
        .handleDatagram = [weak](ByteView datagram, const DatagramArrival& arrival) -> std::optional<Bytes> {
            auto self = weak.lock();
            if (!self) return std::nullopt;
            return self->processIncomingUDPDatagram(datagram, arrival);
        },
        .onPortBound =
            [weak] {
                if (auto self = weak.lock()) self->publishStatus();
            },
    });
}

void KorvellBridgeServer::startListeners(KorvellBridgeTrack track) {
    KorvellBridgeRemoteContext context;
    {
        std::lock_guard guard(lock_);
        context = state_.remoteContext;
    }
    listeners_->start(track, context);
}

std::optional<KorvellHTTPRequest> KorvellBridgeServer::tryParseHTTPRequest(ByteView bytes) {
    return KorvellHTTPRequestParser::tryParse(bytes);
}

KorvellHTTPResponse KorvellBridgeServer::handleHTTPRequest(const KorvellHTTPRequest& request, KorvellBridgeTrack track,
                                                           bool isAWDL, WallTime now) {
    return http_.handle(request, track, isAWDL, now);
}

template <typename Member, typename... Args>
auto KorvellBridgeServer::callOwner(Member Callbacks::*member, Args&&... args) {
    const std::shared_ptr<const Callbacks> callbacks = callbacksNow();
    const auto& callback = (*callbacks).*member;
    using Result = decltype(callback(std::forward<Args>(args)...));
    if (!callback) return Result();
    return callback(std::forward<Args>(args)...);
}

// --- Pairing.

KorvellBridgePairing::Neighbours KorvellBridgeServer::pairingNeighbours() {
    return {
        .registerDevice = [this](KorvellBridgePairing::NewDevice device,
                                 KorvellBridgeTrack track) { return registerPairedDevice(std::move(device), track); },
        .countRejected = [this] { countRejected(); },
        .pinChanged = [this] { publishStatus(); },
    };
}

KorvellBridgePairing::HostFacts KorvellBridgeServer::registerPairedDevice(KorvellBridgePairing::NewDevice device,
                                                                          KorvellBridgeTrack track) {
    Effects effects;
    KorvellBridgePairing::HostFacts facts;
    {
        std::lock_guard guard(lock_);
        effects.callbacks = state_.callbacks;
        installDeviceLocked(std::move(device.record), device.udpKey, effects);
        saveDevicesLocked();
        effects.publish = true;
        facts = {.udpPort = listeners_->ports(track).second, .context = state_.remoteContext};
    }
    deliver(effects);
    return facts;
}

// --- Commands.

KorvellBridgeCommands::Neighbours KorvellBridgeServer::commandNeighbours() {
    return {
        .perform =
            [this](KorvellBridgeInputActions actions) {
                Effects effects{.callbacks = callbacksNow(), .input = std::move(actions)};
                deliver(effects);
            },
        .windows =
            [this] {
                std::lock_guard guard(lock_);
                return state_.remoteContext.windows;
            },
        .focusWindow = [this](const std::string& windowID) { callOwner(&Callbacks::onFocusWindow, windowID); },
        .closeWindow = [this](const std::string& windowID) { callOwner(&Callbacks::onCloseWindow, windowID); },
        .sendRumble =
            [this](KorvellBridgeCommands::Rumble rumble, const std::string& deviceID) {
                (void)sendRumble(rumble.largeMotor, rumble.smallMotor, rumble.durationMs, deviceID);
            },
        .platformWireValue =
            [this] {
                std::lock_guard guard(lock_);
                return std::string(state_.remoteContext.platformWireValue());
            },
    };
}

// --- HTTP.

KorvellBridgeHTTPAPI::Neighbours KorvellBridgeServer::httpNeighbours() {
    using Auth = KorvellAuthenticatedHTTP;
    return {
        .secretForDevice = [this](std::string_view deviceID) -> std::optional<std::string> {
            std::lock_guard guard(lock_);
            const auto found = state_.devicesByID.find(deviceID);
            if (found == state_.devicesByID.end()) return std::nullopt;
            return found->second.record.secretBase64;
        },
        .touchDevice =
            [this](std::string_view deviceID, double nowSeconds) {
                std::lock_guard guard(lock_);
                const auto found = state_.devicesByID.find(deviceID);
                if (found != state_.devicesByID.end()) found->second.record.lastSeen = nowSeconds;
            },
        .devices = [this] { return deviceEntries(); },
        .countRejected = [this] { countRejected(); },
        .remoteContext =
            [this] {
                std::lock_guard guard(lock_);
                return state_.remoteContext;
            },
        .ports = [this](KorvellBridgeTrack track) { return listeners_->ports(track); },
        .addressScan = addressScan_,
        .readClipboard = [this] { return callOwner(&Callbacks::onReadClipboard); },
        .writeClipboard = [this](const std::string& text) { callOwner(&Callbacks::onWriteClipboard, text); },
        .forwardInput =
            [this](std::vector<InputEvent> events) {
                Effects effects{.callbacks = callbacksNow(), .input = {.events = std::move(events)}};
                deliver(effects);
            },
        .pair = [this](ByteView body, KorvellBridgeTrack track,
                       WallTime now) { return pairing_.handlePairRequest(body, track, now); },
        .command = [this](const KorvellHTTPRequest& request,
                          const Auth& auth) { return commands_.handleCommand(request, auth); },
        .focusWindow = [this](const KorvellHTTPRequest& request,
                              const Auth& auth) { return commands_.handleWindow(request, auth, false); },
        .closeWindow = [this](const KorvellHTTPRequest& request,
                              const Auth& auth) { return commands_.handleWindow(request, auth, true); },
        .gamepad = [this](const KorvellHTTPRequest& request,
                          const Auth& auth) { return commands_.handleGamepad(request, auth); },
    };
}

std::vector<KorvellBridgeHTTPAPI::DeviceEntry> KorvellBridgeServer::deviceEntries() {
    std::vector<KorvellBridgeHTTPAPI::DeviceEntry> entries;
    std::lock_guard guard(lock_);
    entries.reserve(state_.devicesByID.size());
    for (const auto& [deviceID, device] : state_.devicesByID) {
        // Online is the device on the realtime channel, told by its ID: two
        // companions may well share a name.
        const bool online = state_.activeConnectedDeviceName.has_value() && state_.activeUDPDeviceID == deviceID;
        entries.push_back({.record = device.record, .isOnline = online});
    }
    return entries;
}

}  // namespace orvane
