// What guards the remote host against a companion that stops talking (the
// watchdog and its release step), rumble back to the companion, and unpairing.

#include "core/bridge/KorvellBridgeServer.h"

namespace orvane {

void KorvellBridgeServer::startWatchdog() {
    auto timer = runtime_.makeTimer(rxQueue_);
    timer->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->watchdogTick();
    });
    timer->schedule(watchdogInterval, watchdogInterval, watchdogLeeway);
    std::shared_ptr<TimerSource> previous;
    {
        std::lock_guard guard(lock_);
        // A stop() that came in meanwhile wins: the new timer goes too.
        previous = state_.isRunning ? std::exchange(state_.watchdogTimer, timer) : timer;
    }
    if (previous) previous->cancel();
}

void KorvellBridgeServer::watchdogTick() {
    const uint64_t nowNs = runtime_.clock().monotonicNs();
    flushStaleHeldButtons(nowNs, stuckButtonTimeoutSeconds, gamepadDeadmanTimeoutSeconds);
    listeners_->sweepSilentFlows(nowNs);
    bool publish = false;
    {
        std::lock_guard guard(lock_);
        ++state_.statusPublishCounter;
        publish = state_.isRunning && state_.activeConnectedDeviceName.has_value() &&
                  state_.statusPublishCounter % statusPublishTicks == 0;
    }
    if (publish) publishStatus();
}

std::vector<InputEvent> KorvellBridgeServer::flushStaleHeldButtons(uint64_t nowNs, double timeoutSeconds,
                                                                   double gamepadTimeoutSeconds) {
    Effects effects;
    {
        std::lock_guard guard(lock_);
        effects.callbacks = state_.callbacks;
        effects.input = commands_.releaseStale(nowNs, timeoutSeconds, gamepadTimeoutSeconds);
        if (state_.activeConnectedDeviceName &&
            wallTimeNow() - state_.lastConnectedWallTime > std::chrono::duration<double>(connectedSilenceSeconds)) {
            state_.activeConnectedDeviceName.reset();
            state_.activeConnectedTrack.reset();
            state_.activeUDPConnection.reset();
            effects.publish = true;
        }
    }
    deliver(effects);
    return std::move(effects.input.events);
}

std::optional<Bytes> KorvellBridgeServer::sendRumble(uint8_t large, uint8_t small, uint16_t durationMs,
                                                     std::optional<std::string> deviceID) {
    const KorvellRealtimePacket rumble{
        KorvellRealtimePacket::GamepadRumble{.largeMotor = large, .smallMotor = small, .durationMs = durationMs}};
    std::optional<Bytes> frame;
    std::shared_ptr<UdpFlow> flow;
    {
        std::lock_guard guard(lock_);
        auto& devices = state_.devicesByID;
        auto target = devices.end();
        if (deviceID && !deviceID->empty()) {
            target = devices.find(*deviceID);
        } else if (state_.activeUDPDeviceID && devices.contains(*state_.activeUDPDeviceID)) {
            target = devices.find(*state_.activeUDPDeviceID);
        } else if (devices.size() == 1) {
            target = devices.begin();
        }
        if (target == devices.end()) return std::nullopt;
        frame = sealForDeviceLocked(target->second, rumble);
        if (!frame) return std::nullopt;
        if (state_.activeUDPDeviceID == target->first) flow = state_.activeUDPConnection;
    }
    // Sent as it is, without waiting; a refused send changes nothing.
    if (flow) (void)flow->send(*frame);
    return frame;
}

void KorvellBridgeServer::unpairAllDevices() {
    Effects effects;
    {
        std::lock_guard guard(lock_);
        effects.callbacks = state_.callbacks;
        for (const auto& [deviceID, device] : state_.devicesByID) effects.droppedRecords.push_back(device.udpKey);
        state_.devicesByID.clear();
        state_.deviceIDByHash.clear();
        forgetConnectedCompanionLocked();
        store_->saveDevices({});
        releaseHeldControlsLocked(effects);
        effects.publish = true;
    }
    http_.forgetNonces();
    deliver(effects);
}

void KorvellBridgeServer::unpairDevice(std::string_view deviceID) {
    Effects effects;
    {
        std::lock_guard guard(lock_);
        effects.callbacks = state_.callbacks;
        if (auto entry = state_.devicesByID.find(deviceID); entry != state_.devicesByID.end()) {
            // Only the device itself is forgotten as the connected companion:
            // two companions may well share a name.
            if (state_.activeUDPDeviceID == deviceID) forgetConnectedCompanionLocked();
            removeDeviceLocked(entry, true, effects);
            saveDevicesLocked();
        }
        releaseHeldControlsLocked(effects);
        effects.publish = true;
    }
    deliver(effects);
}

}  // namespace orvane
