// The audio output devices of the simulated desktop: the section of
// DesktopModel that stands in for the audio hardware.
#include <algorithm>

#include "core/common/Check.h"
#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/GatedCallback.h"

namespace orvane {

struct DesktopModel::AudioListener {
    AudioListener(uint32_t deviceID, AudioListenerID id, std::shared_ptr<SerialQueue> queue,
                  AudioHardware::MuteListener listener)
        : deviceID(deviceID), id(id), queue(std::move(queue)), callback(std::move(listener)) {}

    const uint32_t deviceID;
    const AudioListenerID id;
    const std::shared_ptr<SerialQueue> queue;
    GatedCallback<AudioDeviceID> callback;
};

namespace {

SceneAudioElement& elementOf(SceneAudioDevice& device, AudioElement element) {
    return device.elements[static_cast<size_t>(element)];
}

}  // namespace

SceneAudioDevice* DesktopModel::audioDeviceLocked(uint32_t deviceID) {
    for (auto& device : scene_.audio.devices) {
        if (device.deviceID == deviceID) return &device;
    }
    return nullptr;
}

std::vector<std::function<void()>> DesktopModel::changeMuteLocked(SceneAudioDevice& device, AudioElement element,
                                                                  uint32_t muted) {
    auto& mute = elementOf(device, element).mute;
    const bool changed = mute && *mute != muted;
    mute = muted;
    std::vector<std::function<void()>> calls;
    if (!changed || element != AudioElement::main) return calls;
    for (const auto& listener : audioListeners_) {
        if (listener->deviceID != device.deviceID) continue;
        calls.push_back([listener] { listener->queue->async([listener] { listener->callback(listener->deviceID); }); });
    }
    return calls;
}

uint32_t DesktopModel::defaultOutputDeviceID() const {
    std::lock_guard guard(mutex_);
    return scene_.audio.defaultOutputDeviceID;
}

std::vector<uint32_t> DesktopModel::audioDeviceIDs() const {
    std::lock_guard guard(mutex_);
    std::vector<uint32_t> ids;
    for (const auto& device : scene_.audio.devices) ids.push_back(device.deviceID);
    return ids;
}

std::optional<SceneAudioDevice> DesktopModel::audioDevice(uint32_t deviceID) const {
    std::lock_guard guard(mutex_);
    for (const auto& device : scene_.audio.devices) {
        if (device.deviceID == deviceID) return device;
    }
    return std::nullopt;
}

std::expected<void, AudioHardwareError> DesktopModel::writeAudioMute(uint32_t deviceID, AudioElement element,
                                                                     uint32_t muted) {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard guard(mutex_);
        auto* device = audioDeviceLocked(deviceID);
        if (!device) return std::unexpected(AudioHardwareError::badDevice);
        const auto& control = elementOf(*device, element);
        if (!control.mute) return std::unexpected(AudioHardwareError::unknownProperty);
        if (!control.muteSettable) return std::unexpected(AudioHardwareError::notWritable);
        calls = changeMuteLocked(*device, element, muted);
    }
    for (auto& call : calls) call();
    return {};
}

std::expected<void, AudioHardwareError> DesktopModel::writeAudioVolume(uint32_t deviceID, AudioElement element,
                                                                       float volume) {
    ORVANE_CHECK(volume >= 0 && volume <= 1) << "volume " << volume;
    std::lock_guard guard(mutex_);
    auto* device = audioDeviceLocked(deviceID);
    if (!device) return std::unexpected(AudioHardwareError::badDevice);
    auto& control = elementOf(*device, element);
    if (!control.volume) return std::unexpected(AudioHardwareError::unknownProperty);
    if (!control.volumeSettable) return std::unexpected(AudioHardwareError::notWritable);
    control.volume = volume;
    return {};
}

std::expected<AudioListenerID, AudioHardwareError> DesktopModel::addAudioMuteListener(
    uint32_t deviceID, std::shared_ptr<SerialQueue> queue, AudioHardware::MuteListener listener) {
    std::lock_guard guard(mutex_);
    auto* device = audioDeviceLocked(deviceID);
    if (!device) return std::unexpected(AudioHardwareError::badDevice);
    if (!elementOf(*device, AudioElement::main).mute) return std::unexpected(AudioHardwareError::unknownProperty);
    const AudioListenerID id = ++lastAudioListenerID_;
    audioListeners_.push_back(std::make_shared<AudioListener>(deviceID, id, std::move(queue), std::move(listener)));
    return id;
}

std::expected<void, AudioHardwareError> DesktopModel::removeAudioMuteListener(uint32_t deviceID,
                                                                              AudioListenerID listener) {
    std::shared_ptr<AudioListener> removed;
    {
        std::lock_guard guard(mutex_);
        auto found = std::find_if(audioListeners_.begin(), audioListeners_.end(), [&](const auto& entry) {
            return entry->deviceID == deviceID && entry->id == listener;
        });
        if (found == audioListeners_.end()) return std::unexpected(AudioHardwareError::badDevice);
        removed = std::move(*found);
        audioListeners_.erase(found);
    }
    removed->callback.invalidate();  // outside the mutex: it may wait for a running call
    return {};
}

size_t DesktopModel::audioMuteListenerCount(uint32_t deviceID) const {
    std::lock_guard guard(mutex_);
    return static_cast<size_t>(std::count_if(audioListeners_.begin(), audioListeners_.end(),
                                             [deviceID](const auto& entry) { return entry->deviceID == deviceID; }));
}

void DesktopModel::userSetAudioMute(uint32_t deviceID, AudioElement element, bool muted) {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard guard(mutex_);
        auto* device = audioDeviceLocked(deviceID);
        ORVANE_CHECK(device != nullptr) << "no audio device " << deviceID;
        ORVANE_CHECK(elementOf(*device, element).mute.has_value()) << "device " << deviceID << " has no mute";
        calls = changeMuteLocked(*device, element, muted ? 1 : 0);
    }
    for (auto& call : calls) call();
}

void DesktopModel::userSetAudioVolume(uint32_t deviceID, AudioElement element, float volume) {
    ORVANE_CHECK(volume >= 0 && volume <= 1) << "volume " << volume;
    std::lock_guard guard(mutex_);
    auto* device = audioDeviceLocked(deviceID);
    ORVANE_CHECK(device != nullptr) << "no audio device " << deviceID;
    ORVANE_CHECK(elementOf(*device, element).volume.has_value()) << "device " << deviceID << " has no volume";
    elementOf(*device, element).volume = volume;
}

void DesktopModel::setDefaultOutputDevice(uint32_t deviceID) {
    std::lock_guard guard(mutex_);
    ORVANE_CHECK(deviceID == 0 || audioDeviceLocked(deviceID) != nullptr) << "no audio device " << deviceID;
    scene_.audio.defaultOutputDeviceID = deviceID;
}

void DesktopModel::addAudioDevice(SceneAudioDevice device) {
    std::lock_guard guard(mutex_);
    ORVANE_CHECK(device.deviceID != 0 && audioDeviceLocked(device.deviceID) == nullptr)
        << "audio device ID " << device.deviceID << " taken";
    scene_.audio.devices.push_back(std::move(device));
}

void DesktopModel::removeAudioDevice(uint32_t deviceID) {
    std::lock_guard guard(mutex_);
    const auto removed = std::erase_if(
        scene_.audio.devices, [deviceID](const SceneAudioDevice& device) { return device.deviceID == deviceID; });
    ORVANE_CHECK(removed == 1) << "no audio device " << deviceID;
    if (scene_.audio.defaultOutputDeviceID == deviceID) scene_.audio.defaultOutputDeviceID = 0;
}

}  // namespace orvane
