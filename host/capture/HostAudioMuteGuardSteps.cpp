// The guard's mute and restore steps and the delayed checks that follow them.
// Each runs with the guard's lock held and leaves its call-outs in Effects.
#include <fmt/format.h>

#include "host/capture/AudioOutputControls.h"
#include "host/capture/HostAudioMuteGuard.h"

namespace orvane {

void HostAudioMuteGuard::muteLocked(Effects& effects) {
    if (mutedDeviceID_) return;
    const auto device = audio_->defaultOutputDevice();
    if (!device || *device == 0) return;
    const std::string name = nameOf(*device);
    const auto uidRead = audio_->deviceUID(*device);
    const std::optional<std::string> uid = uidRead ? std::optional(*uidRead) : std::nullopt;

    const auto muted = AudioOutputControls::readMute(*audio_, *device);
    // A device that is silent already is not the guard's: it never unmutes it.
    if (muted == true) return;

    if (muted == false && AudioOutputControls::writeMute(*audio_, *device, true)) {
        mutedDeviceID_ = *device;
        mutedDeviceUID_ = uid;
        usedVolumeFallback_ = false;
        ++muteGeneration_;
        if (uid) {
            (void)defaults_->setString(recoveryUIDKey, *uid);
            (void)defaults_->remove(recoveryVolumeKey);
        }
        registerListenerLocked(*device, effects);
        for (auto delay : Tuning::muteRechecks) {
            effects.delayed.emplace_back(delay,
                                         [weak = weak_from_this(), generation = muteGeneration_, device = *device] {
                                             if (auto self = weak.lock()) self->reassertMute(generation, device);
                                         });
        }
        effects.logLine = fmt::format("串流音频已独占输出：已自动静音本机「{}」", name);
        effects.muteStateChanged = true;
        return;
    }

    // No usable mute: silence it by its volume, keeping the old one.
    const auto volume = AudioOutputControls::readVolume(*audio_, *device);
    if (!volume || !(*volume > Tuning::silentVolume) || !AudioOutputControls::writeVolume(*audio_, *device, 0)) return;
    mutedDeviceID_ = *device;
    mutedDeviceUID_ = uid;
    usedVolumeFallback_ = true;
    savedVolumeScalar_ = *volume;
    ++muteGeneration_;
    if (uid) {
        (void)defaults_->setString(recoveryUIDKey, *uid);
        (void)defaults_->setDouble(recoveryVolumeKey, static_cast<double>(*volume));
    }
    effects.logLine = fmt::format("串流音频已独占输出：已自动将本机「{}」音量置零", name);
    effects.muteStateChanged = true;
}

void HostAudioMuteGuard::registerListenerLocked(AudioDeviceID device, Effects& effects) {
    auto added = audio_->addMuteListener(
        device, listenerQueue_, [weak = weak_from_this(), generation = muteGeneration_, device](AudioDeviceID) {
            if (auto self = weak.lock()) self->reassertMute(generation, device);
        });
    if (!added) return;
    if (muteListener_ && muteListenerDeviceID_) {
        effects.listenerToRemove = std::pair(*muteListenerDeviceID_, *muteListener_);
    }
    muteListener_ = *added;
    muteListenerDeviceID_ = device;
}

void HostAudioMuteGuard::restoreLocked(Effects& effects) {
    if (!mutedDeviceID_) return;
    if (muteListener_ && muteListenerDeviceID_) {
        effects.listenerToRemove = std::pair(*muteListenerDeviceID_, *muteListener_);
    }
    muteListener_.reset();
    muteListenerDeviceID_.reset();

    AudioDeviceID device = *mutedDeviceID_;
    const auto uid = std::exchange(mutedDeviceUID_, std::nullopt);
    const bool usedVolume = std::exchange(usedVolumeFallback_, false);
    const float savedVolume = savedVolumeScalar_;
    mutedDeviceID_.reset();
    ++muteGeneration_;  // from here on the guard is not muting, whatever the writes achieve

    // The ID may have changed while muted (a device unplugged and back).
    if (uid) device = deviceWithUID(*uid).value_or(device);
    const std::string name = nameOf(device);

    std::optional<float> recheckVolume;
    bool recheck = false;
    if (usedVolume) {
        if (AudioOutputControls::writeVolume(*audio_, device, savedVolume)) {
            removeRecoveryKeys();
        } else {
            recheck = true;
            recheckVolume = savedVolume;
        }
        effects.logLine = fmt::format("串流已停止：已恢复本机「{}」音量", name);
    } else {
        if (AudioOutputControls::writeMute(*audio_, device, false)) removeRecoveryKeys();
        recheck = true;  // a device may take an unmute late or undo it
        effects.logLine = fmt::format("串流已停止：已恢复本机「{}」发声", name);
    }
    if (recheck) {
        for (auto delay : Tuning::restoreRechecks) {
            effects.delayed.emplace_back(
                delay, [weak = weak_from_this(), generation = muteGeneration_, uid, device, recheckVolume] {
                    if (auto self = weak.lock()) self->recheckRestore(generation, uid, device, recheckVolume);
                });
        }
    }
    effects.muteStateChanged = false;
}

void HostAudioMuteGuard::reassertMute(uint64_t generation, AudioDeviceID device) {
    std::lock_guard lock(lock_);
    if (generation != muteGeneration_ || !autoMuteEnabled_ || activeSessionIDs_.empty() || mutedDeviceID_ != device) {
        return;
    }
    if (AudioOutputControls::readMute(*audio_, device) == false) {
        (void)AudioOutputControls::writeMute(*audio_, device, true);
    }
}

void HostAudioMuteGuard::recheckRestore(uint64_t generation, std::optional<std::string> uid, AudioDeviceID device,
                                        std::optional<float> volume) {
    std::lock_guard lock(lock_);
    if (generation != muteGeneration_ || !activeSessionIDs_.empty() || mutedDeviceID_) return;
    if (uid) device = deviceWithUID(*uid).value_or(device);
    bool restored;
    if (volume) {
        const auto current = AudioOutputControls::readVolume(*audio_, device);
        restored =
            !current || *current >= Tuning::silentVolume || AudioOutputControls::writeVolume(*audio_, device, *volume);
    } else {
        const auto muted = AudioOutputControls::readMute(*audio_, device);
        if (!muted) return;  // unreadable: the keys stay for the next launch
        restored = !*muted || AudioOutputControls::writeMute(*audio_, device, false);
    }
    if (restored) removeRecoveryKeys();
}

}  // namespace orvane
