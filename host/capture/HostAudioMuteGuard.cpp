#include "host/capture/HostAudioMuteGuard.h"

#include "host/capture/AudioOutputControls.h"

namespace orvane {

std::shared_ptr<HostAudioMuteGuard> HostAudioMuteGuard::create(Parts parts) {
    return std::make_shared<HostAudioMuteGuard>(Passkey{}, std::move(parts));
}

HostAudioMuteGuard::HostAudioMuteGuard(Passkey, Parts parts)
    : audio_(std::move(parts.audio)),
      defaults_(std::move(parts.defaults)),
      listenerQueue_(parts.runtime.makeQueue("com.vardel.orvane.audio.muteguard", QualityOfService::userInteractive)),
      recheckQueue_(parts.runtime.makeQueue("com.vardel.orvane.audio.muteguard.recheck", QualityOfService::utility)) {
    if (auto enabled = defaults_->boolValue(enabledKey)) {
        autoMuteEnabled_ = *enabled;
    } else {
        autoMuteEnabled_ = true;
        (void)defaults_->setBool(enabledKey, true);  // a failed write only means the default is read again
    }
    recoverFromCrash();
}

HostAudioMuteGuard::~HostAudioMuteGuard() { restoreImmediately(); }

void HostAudioMuteGuard::recoverFromCrash() {
    const auto uid = defaults_->stringValue(recoveryUIDKey);
    if (!uid || uid->empty()) return;
    const auto volume = defaults_->doubleValue(recoveryVolumeKey);
    const auto device = deviceWithUID(*uid);
    if (!device) {
        removeRecoveryKeys();  // the device is gone for good; nothing left to give back
        return;
    }
    const bool restored = volume && *volume > Tuning::silentVolume
                              ? AudioOutputControls::writeVolume(*audio_, *device, static_cast<float>(*volume))
                              : AudioOutputControls::writeMute(*audio_, *device, false);
    // A failed write keeps the keys, so the next launch tries again.
    if (restored) removeRecoveryKeys();
}

void HostAudioMuteGuard::setEnabled(bool enabled) {
    (void)defaults_->setBool(enabledKey, enabled);  // applies for this run even when it cannot be stored
    Effects effects;
    {
        std::lock_guard lock(lock_);
        autoMuteEnabled_ = enabled;
        if (!enabled) {
            restoreLocked(effects);
        } else if (!activeSessionIDs_.empty()) {
            muteLocked(effects);
        }
    }
    finish(std::move(effects));
}

void HostAudioMuteGuard::setStreamingAudioActive(bool active, std::string_view sessionID) {
    Effects effects;
    {
        std::lock_guard lock(lock_);
        if (active) {
            activeSessionIDs_.emplace(sessionID);
            if (autoMuteEnabled_) muteLocked(effects);
        } else {
            if (auto found = activeSessionIDs_.find(sessionID); found != activeSessionIDs_.end()) {
                activeSessionIDs_.erase(found);
            }
            if (activeSessionIDs_.empty()) restoreLocked(effects);
        }
    }
    finish(std::move(effects));
}

void HostAudioMuteGuard::restoreImmediately() {
    Effects effects;
    {
        std::lock_guard lock(lock_);
        activeSessionIDs_.clear();
        restoreLocked(effects);
    }
    finish(std::move(effects));
}

bool HostAudioMuteGuard::isAutoMuteEnabled() const {
    std::lock_guard lock(lock_);
    return autoMuteEnabled_;
}

bool HostAudioMuteGuard::isCurrentlyMuting() const {
    std::lock_guard lock(lock_);
    return mutedDeviceID_.has_value();
}

void HostAudioMuteGuard::setOnMuteStateChanged(std::function<void(bool)> callback) {
    std::lock_guard lock(lock_);
    onMuteStateChanged_ = std::move(callback);
}

void HostAudioMuteGuard::setOnLog(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(lock_);
    onLog_ = std::move(callback);
}

void HostAudioMuteGuard::finish(Effects effects) {
    std::function<void(bool)> onMuteStateChanged;
    std::function<void(const std::string&)> onLog;
    {
        std::lock_guard lock(lock_);
        onMuteStateChanged = onMuteStateChanged_;
        onLog = onLog_;
    }
    if (effects.listenerToRemove) {
        (void)audio_->removeMuteListener(effects.listenerToRemove->first, effects.listenerToRemove->second);
    }
    for (auto& [delay, task] : effects.delayed) recheckQueue_->asyncAfter(delay, std::move(task));
    if (effects.logLine && onLog) onLog(*effects.logLine);
    if (effects.muteStateChanged && onMuteStateChanged) onMuteStateChanged(*effects.muteStateChanged);
}

std::optional<AudioDeviceID> HostAudioMuteGuard::deviceWithUID(const std::string& uid) const {
    auto devices = audio_->devices();
    if (!devices) return std::nullopt;
    for (AudioDeviceID device : *devices) {
        auto deviceUID = audio_->deviceUID(device);
        if (deviceUID && *deviceUID == uid) return device;
    }
    return std::nullopt;
}

std::string HostAudioMuteGuard::nameOf(AudioDeviceID device) const {
    auto name = audio_->deviceName(device);
    return name ? *name : std::string(fallbackDeviceName);
}

void HostAudioMuteGuard::removeRecoveryKeys() {
    (void)defaults_->remove(recoveryUIDKey);
    (void)defaults_->remove(recoveryVolumeKey);
}

}  // namespace orvane
