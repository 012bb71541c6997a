#include "core/bridge/KorvellBridgeServer.h"

#include <algorithm>
#include <utility>

#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/common/Check.h"

namespace orvane {

namespace {

const KorvellBridgeServer::Callbacks noCallbacks{};

}  // namespace

std::shared_ptr<KorvellBridgeServer> KorvellBridgeServer::create(KorvellBridgeServerOptions options) {
    auto server = std::make_shared<KorvellBridgeServer>(Passkey{}, std::move(options));
    server->listeners_ = server->makeListeners();
    return server;
}

KorvellBridgeServer::KorvellBridgeServer(Passkey, KorvellBridgeServerOptions options)
    : runtime_(options.runtime),
      store_(std::move(options.store)),
      addressScan_(std::move(options.addressScan)),
      rxQueue_(runtime_.makeQueue(std::string(rxQueueLabel), QualityOfService::userInteractive)),
      controlQueue_(runtime_.makeQueue(std::string(controlQueueLabel), QualityOfService::userInteractive)),
      acceptedSeqWriter_(std::make_shared<KorvellAcceptedSeqWriter>(
          KorvellSendMarkStore(std::move(options.deviceRecordFolder)),
          runtime_.makeQueue(std::string(recordQueueLabel), QualityOfService::utility))),
      network_(options.network),
      preferredPorts_(options.preferredPorts),
      pairing_(options.wrongPinsBeforePairingCloses, KorvellBridgeCrypto::generatePairingPin, pairingNeighbours()),
      commands_(commandNeighbours()),
      http_(httpNeighbours()) {
    ORVANE_CHECK(store_) << "the bridge needs a device store";
    ORVANE_CHECK(addressScan_) << "the bridge needs an address scan";
    Effects effects;
    {
        std::lock_guard guard(lock_);
        for (KorvellBridgePairedDevice& record : store_->loadDevices()) {
            const auto key = KorvellBridgeCrypto::deriveUDPSessionKey(record.secretBase64);
            if (!key) continue;  // not strict base64 of 32 bytes
            installDeviceLocked(std::move(record), *key, effects);
        }
    }
    // Only the records of a duplicate's other key can be due here.
    deliver(effects);
}

KorvellBridgeServer::~KorvellBridgeServer() { stop(); }

// --- Callbacks.

template <typename Callback>
void KorvellBridgeServer::setCallback(Callback Callbacks::*member, Callback callback) {
    std::shared_ptr<const Callbacks> replaced;
    {
        std::lock_guard guard(lock_);
        auto updated = std::make_shared<Callbacks>(*state_.callbacks);
        (*updated).*member = std::move(callback);
        replaced = std::exchange(state_.callbacks, std::move(updated));
    }
    // `replaced` ends here, outside the lock: what its functions hold may be
    // the last reference to anything, this server included.
}

std::shared_ptr<const KorvellBridgeServer::Callbacks> KorvellBridgeServer::callbacksNow() const {
    std::lock_guard guard(lock_);
    return state_.callbacks;
}

void KorvellBridgeServer::setCallbacks(Callbacks callbacks) {
    auto updated = std::make_shared<const Callbacks>(std::move(callbacks));
    std::lock_guard guard(lock_);
    std::swap(state_.callbacks, updated);
    // `updated` now holds the old set; it is released after the guard, see setCallback.
}

void KorvellBridgeServer::setOnForwardInput(std::function<void(const InputEvent&)> callback) {
    setCallback(&Callbacks::onForwardInput, std::move(callback));
}
void KorvellBridgeServer::setOnStatusChanged(std::function<void(const KorvellBridgeStatus&)> callback) {
    setCallback(&Callbacks::onStatusChanged, std::move(callback));
}
void KorvellBridgeServer::setOnPointerActivity(std::function<void()> callback) {
    setCallback(&Callbacks::onPointerActivity, std::move(callback));
}
void KorvellBridgeServer::setOnGamepadActivity(std::function<void(bool)> callback) {
    setCallback(&Callbacks::onGamepadActivity, std::move(callback));
}
void KorvellBridgeServer::setOnFocusWindow(std::function<void(const std::string&)> callback) {
    setCallback(&Callbacks::onFocusWindow, std::move(callback));
}
void KorvellBridgeServer::setOnCloseWindow(std::function<void(const std::string&)> callback) {
    setCallback(&Callbacks::onCloseWindow, std::move(callback));
}
void KorvellBridgeServer::setOnReadClipboard(std::function<std::optional<std::string>()> callback) {
    setCallback(&Callbacks::onReadClipboard, std::move(callback));
}
void KorvellBridgeServer::setOnWriteClipboard(std::function<void(const std::string&)> callback) {
    setCallback(&Callbacks::onWriteClipboard, std::move(callback));
}
void KorvellBridgeServer::setOnTriggerScreenshot(std::function<void()> callback) {
    setCallback(&Callbacks::onTriggerScreenshot, std::move(callback));
}

// --- Devices.

void KorvellBridgeServer::installDeviceLocked(KorvellBridgePairedDevice record, const KorvellRealtimeKey& key,
                                              Effects& effects) {
    if (auto existing = state_.devicesByID.find(record.deviceID); existing != state_.devicesByID.end()) {
        // The same secret twice is the same key, whose records stay.
        removeDeviceLocked(existing, existing->second.udpKey != key, effects);
    }
    const KorvellSendMarkStore& records = acceptedSeqWriter_->records();
    RuntimeDevice device{.deviceIDHash = KorvellBridgeCrypto::deviceIDHash(record.deviceID),
                         .udpKey = key,
                         .generation = ++state_.nextGeneration};
    if (auto counter = records.counter(key)) device.sendCounter.emplace(std::move(*counter));
    // A damaged record starts the window empty, as a deleted one would.
    if (auto saved = records.loadHighestAccepted(key); saved && saved->has_value()) {
        device.replayWindow = {.initialized = true, .highestSeq = **saved, .bitmap = ~uint64_t{0}};
        device.highestAcceptedSaved = **saved;
    }
    state_.deviceIDByHash.insert_or_assign(device.deviceIDHash, record.deviceID);
    std::string deviceID = record.deviceID;
    device.record = std::move(record);
    state_.devicesByID.emplace(std::move(deviceID), std::move(device));
}

void KorvellBridgeServer::removeDeviceLocked(DeviceTable::iterator entry, bool dropRecords, Effects& effects) {
    const auto byHash = state_.deviceIDByHash.find(entry->second.deviceIDHash);
    if (byHash != state_.deviceIDByHash.end() && byHash->second == entry->first) state_.deviceIDByHash.erase(byHash);
    if (dropRecords) effects.droppedRecords.push_back(entry->second.udpKey);
    state_.devicesByID.erase(entry);
}

void KorvellBridgeServer::saveDevicesLocked() {
    std::vector<KorvellBridgePairedDevice> records;
    records.reserve(state_.devicesByID.size());
    for (const auto& [deviceID, device] : state_.devicesByID) records.push_back(device.record);
    store_->saveDevices(records);
}

void KorvellBridgeServer::noteHighestAcceptedLocked(RuntimeDevice& device, uint64_t nowNs, bool force,
                                                    Effects& effects) {
    const uint64_t highest = device.replayWindow.highestSeq;
    if (!device.replayWindow.initialized || highest <= device.highestAcceptedSaved) return;
    const auto intervalNs = static_cast<uint64_t>(std::chrono::nanoseconds(highestAcceptedSaveInterval).count());
    const uint64_t lastNs = device.highestAcceptedSavedNs;
    // A clock that went back does not hold the saving off.
    if (!force && lastNs != 0 && nowNs >= lastNs && nowNs - lastNs < intervalNs) return;
    device.highestAcceptedSaved = highest;
    device.highestAcceptedSavedNs = nowNs;
    effects.highestAccepted.emplace_back(device.udpKey, highest);
}

void KorvellBridgeServer::forgetConnectedCompanionLocked() {
    state_.activeConnectedDeviceName.reset();
    state_.activeConnectedTrack.reset();
    state_.activeUDPConnection.reset();
    state_.activeUDPDeviceID.reset();
    state_.lastConnectedWallTime = {};
}

void KorvellBridgeServer::releaseHeldControlsLocked(Effects& effects) { effects.input = commands_.releaseAll(); }

// --- Lifecycle.

void KorvellBridgeServer::start(bool allowAWDLPeerToPeer) {
    std::shared_ptr<TimerSource> previous;
    {
        std::lock_guard guard(lock_);
        if (state_.isRunning && state_.allowAWDLPeerToPeer == allowAWDLPeerToPeer) return;
        previous = std::move(state_.watchdogTimer);
    }
    if (previous) previous->cancel();
    // A restart replaces the listeners; connections and flows live on.
    listeners_->stop(false);
    {
        std::lock_guard guard(lock_);
        state_.isRunning = true;
        state_.allowAWDLPeerToPeer = allowAWDLPeerToPeer;
        pairing_.openIfExpired(wallTimeNow());
    }
    startListeners(KorvellBridgeTrack::release);
    startListeners(KorvellBridgeTrack::dev);
    startWatchdog();
    publishStatus();
}

void KorvellBridgeServer::stop() {
    if (listeners_) listeners_->stop(true);
    Effects effects;
    {
        std::lock_guard guard(lock_);
        effects.callbacks = state_.callbacks;
        effects.timerToCancel = std::move(state_.watchdogTimer);
        state_.isRunning = false;
        forgetConnectedCompanionLocked();
        commands_.forgetLastInput();
        releaseHeldControlsLocked(effects);
        for (auto& [deviceID, device] : state_.devicesByID) noteHighestAcceptedLocked(device, 0, true, effects);
        effects.flushHighestAccepted = true;
        effects.publish = true;
    }
    deliver(effects);
}

void KorvellBridgeServer::updateRemoteContext(KorvellBridgeRemoteContext context) {
    std::lock_guard guard(lock_);
    std::swap(state_.remoteContext, context);
}

std::string KorvellBridgeServer::rotatePairingPin(WallTime now) {
    auto localIPv4 = scanLocalIPv4(addressScan_);
    Effects effects;
    std::string pin;
    {
        std::lock_guard guard(lock_);
        pin = pairing_.makeOwnerPin(now);
        effects.callbacks = state_.callbacks;
        effects.status = numberedSnapshotLocked(std::move(localIPv4));
    }
    deliver(effects);
    return pin;
}

// --- Status.

KorvellBridgeStatus KorvellBridgeServer::currentStatus() {
    auto localIPv4 = scanLocalIPv4(addressScan_);
    std::lock_guard guard(lock_);
    return makeStatusSnapshotLocked(std::move(localIPv4));
}

KorvellBridgeStatus KorvellBridgeServer::makeStatusSnapshotLocked(std::optional<std::string> localIPv4) const {
    const auto [releaseTCP, releaseUDP] = listeners_->ports(KorvellBridgeTrack::release);
    const auto [devTCP, devUDP] = listeners_->ports(KorvellBridgeTrack::dev);
    KorvellBridgePairing::Pin pin = pairing_.currentPin();
    KorvellBridgeStatus status{.isRunning = state_.isRunning,
                               .allowAWDLPeerToPeer = state_.allowAWDLPeerToPeer,
                               .pairingPin = std::move(pin.pin),
                               .pairingExpiresAt = pin.expiresAt,
                               .localIPv4 = std::move(localIPv4),
                               .releaseTCPPort = releaseTCP,
                               .releaseUDPPort = releaseUDP,
                               .devTCPPort = devTCP,
                               .devUDPPort = devUDP,
                               .connectedDeviceName = state_.activeConnectedDeviceName,
                               .connectedTrack = state_.activeConnectedTrack,
                               .acceptedPackets = state_.acceptedPackets,
                               .rejectedPackets = state_.rejectedPackets};
    status.pairedDevices.reserve(state_.devicesByID.size());
    for (const auto& [deviceID, device] : state_.devicesByID) status.pairedDevices.push_back(device.record);
    std::stable_sort(status.pairedDevices.begin(), status.pairedDevices.end(),
                     [](const auto& a, const auto& b) { return a.lastSeen > b.lastSeen; });
    return status;
}

KorvellBridgeServer::NumberedStatus KorvellBridgeServer::numberedSnapshotLocked(std::optional<std::string> localIPv4) {
    return {.number = ++state_.statusNumber, .status = makeStatusSnapshotLocked(std::move(localIPv4))};
}

void KorvellBridgeServer::publishStatus() {
    auto localIPv4 = scanLocalIPv4(addressScan_);
    NumberedStatus status;
    std::shared_ptr<const Callbacks> callbacks;
    {
        std::lock_guard guard(lock_);
        status = numberedSnapshotLocked(std::move(localIPv4));
        callbacks = state_.callbacks;
    }
    deliverStatus(std::move(status), callbacks);
}

void KorvellBridgeServer::deliverStatus(NumberedStatus status, const std::shared_ptr<const Callbacks>& callbacks) {
    statusDelivery_.deliver(std::move(status), callbacks ? callbacks->onStatusChanged : nullptr);
}

// --- Effects.

void KorvellBridgeServer::deliver(Effects& effects) {
    if (effects.timerToCancel) effects.timerToCancel->cancel();
    const Callbacks& callbacks = effects.callbacks ? *effects.callbacks : noCallbacks;
    const KorvellBridgeInputActions& input = effects.input;
    if (input.pointerActivity && callbacks.onPointerActivity) callbacks.onPointerActivity();
    if (input.gamepadActivity && callbacks.onGamepadActivity) callbacks.onGamepadActivity(*input.gamepadActivity);
    if (callbacks.onForwardInput) {
        for (const InputEvent& event : input.events) callbacks.onForwardInput(event);
    }
    if (input.gamepadReleased && callbacks.onGamepadActivity) callbacks.onGamepadActivity(false);
    // Without the owner's handler, the remote host takes its own screenshot.
    if (input.screenshot && callbacks.onTriggerScreenshot) {
        callbacks.onTriggerScreenshot();
    } else if (input.screenshot && callbacks.onForwardInput) {
        callbacks.onForwardInput(InputEvent::quickAction(QuickMacAction::screenshot));
    }
    // Records after the input, which must not wait on a disk.
    for (const auto& [key, seq] : effects.highestAccepted) acceptedSeqWriter_->note(key, seq);
    if (effects.flushHighestAccepted) acceptedSeqWriter_->flush();
    for (const KorvellRealtimeKey& key : effects.droppedRecords) acceptedSeqWriter_->forget(key);
    if (effects.status) {
        deliverStatus(std::move(*effects.status), effects.callbacks);
    } else if (effects.publish) {
        publishStatus();
    }
}

KorvellBridgeServer::WallTime KorvellBridgeServer::wallTimeNow() const {
    return WallTime(std::chrono::microseconds(runtime_.clock().wallUs()));
}

void KorvellBridgeServer::countRejected() {
    std::lock_guard guard(lock_);
    ++state_.rejectedPackets;
}

}  // namespace orvane
