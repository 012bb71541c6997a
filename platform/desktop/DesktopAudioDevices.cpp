#include "platform/desktop/DesktopAudioDevices.h"

#include <algorithm>

#include "core/common/Check.h"
#include "platform/desktop/GatedCallback.h"

namespace orvane {

struct DesktopAudioDevices::Listener {
    Listener(uint32_t deviceID, AudioListenerID id, std::shared_ptr<SerialQueue> queue,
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

DesktopAudioDevices::DesktopAudioDevices(SceneAudio audio) : audio_(std::move(audio)) {}

SceneAudio DesktopAudioDevices::snapshot() const {
    std::lock_guard guard(mutex_);
    return audio_;
}

SceneAudioDevice* DesktopAudioDevices::deviceLocked(uint32_t deviceID) {
    for (auto& device : audio_.devices) {
        if (device.deviceID == deviceID) return &device;
    }
    return nullptr;
}

std::vector<std::function<void()>> DesktopAudioDevices::changeMuteLocked(SceneAudioDevice& device, AudioElement element,
                                                                         uint32_t muted) {
    auto& mute = elementOf(device, element).mute;
    const bool changed = mute && *mute != muted;
    mute = muted;
    std::vector<std::function<void()>> calls;
    if (!changed || element != AudioElement::main) return calls;
    for (const auto& listener : listeners_) {
        if (listener->deviceID != device.deviceID) continue;
        calls.push_back([listener] { listener->queue->async([listener] { listener->callback(listener->deviceID); }); });
    }
    return calls;
}

uint32_t DesktopAudioDevices::defaultOutputDeviceID() const {
    std::lock_guard guard(mutex_);
    return audio_.defaultOutputDeviceID;
}

std::vector<uint32_t> DesktopAudioDevices::deviceIDs() const {
    std::lock_guard guard(mutex_);
    std::vector<uint32_t> ids;
    for (const auto& device : audio_.devices) ids.push_back(device.deviceID);
    return ids;
}

std::optional<SceneAudioDevice> DesktopAudioDevices::device(uint32_t deviceID) const {
    std::lock_guard guard(mutex_);
    for (const auto& device : audio_.devices) {
        if (device.deviceID == deviceID) return device;
    }
    return std::nullopt;
}

std::expected<void, AudioHardwareError> DesktopAudioDevices::writeMute(uint32_t deviceID, AudioElement element,
                                                                       uint32_t muted) {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard guard(mutex_);
        auto* device = deviceLocked(deviceID);
        if (!device) return std::unexpected(AudioHardwareError::badDevice);
        const auto& control = elementOf(*device, element);
        if (!control.mute) return std::unexpected(AudioHardwareError::unknownProperty);
        if (!control.muteSettable) return std::unexpected(AudioHardwareError::notWritable);
        calls = changeMuteLocked(*device, element, muted);
    }
    for (auto& call : calls) call();
    return {};
}

std::expected<void, AudioHardwareError> DesktopAudioDevices::writeVolume(uint32_t deviceID, AudioElement element,
                                                                         float volume) {
    ORVANE_CHECK(volume >= 0 && volume <= 1) << "volume " << volume;
    std::lock_guard guard(mutex_);
    auto* device = deviceLocked(deviceID);
    if (!device) return std::unexpected(AudioHardwareError::badDevice);
    auto& control = elementOf(*device, element);
    if (!control.volume) return std::unexpected(AudioHardwareError::unknownProperty);
    if (!control.volumeSettable) return std::unexpected(AudioHardwareError::notWritable);
    control.volume = volume;
    return {};
}

std::expected<AudioListenerID, AudioHardwareError> DesktopAudioDevices::addMuteListener(
    uint32_t deviceID, std::shared_ptr<SerialQueue> queue, AudioHardware::MuteListener listener) {
    std::lock_guard guard(mutex_);
    auto* device = deviceLocked(deviceID);
    if (!device) return std::unexpected(AudioHardwareError::badDevice);
    if (!elementOf(*device, AudioElement::main).mute) return std::unexpected(AudioHardwareError::unknownProperty);
    const AudioListenerID id = ++lastListenerID_;
    listeners_.push_back(std::make_shared<Listener>(deviceID, id, std::move(queue), std::move(listener)));
    return id;
}

std::expected<void, AudioHardwareError> DesktopAudioDevices::removeMuteListener(uint32_t deviceID,
                                                                                AudioListenerID listener) {
    std::shared_ptr<Listener> removed;
    {
        std::lock_guard guard(mutex_);
        auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& entry) {
            return entry->deviceID == deviceID && entry->id == listener;
        });
        if (found == listeners_.end()) return std::unexpected(AudioHardwareError::badDevice);
        removed = std::move(*found);
        listeners_.erase(found);
    }
    removed->callback.invalidate();  // outside the mutex: it may wait for a running call
    return {};
}

size_t DesktopAudioDevices::muteListenerCount(uint32_t deviceID) const {
    std::lock_guard guard(mutex_);
    return static_cast<size_t>(std::count_if(listeners_.begin(), listeners_.end(),
                                             [deviceID](const auto& entry) { return entry->deviceID == deviceID; }));
}

void DesktopAudioDevices::userSetMute(uint32_t deviceID, AudioElement element, bool muted) {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard guard(mutex_);
        auto* device = deviceLocked(deviceID);
        ORVANE_CHECK(device != nullptr) << "no audio device " << deviceID;
        ORVANE_CHECK(elementOf(*device, element).mute.has_value()) << "device " << deviceID << " has no mute";
        calls = changeMuteLocked(*device, element, muted ? 1 : 0);
    }
    for (auto& call : calls) call();
}

void DesktopAudioDevices::userSetVolume(uint32_t deviceID, AudioElement element, float volume) {
    ORVANE_CHECK(volume >= 0 && volume <= 1) << "volume " << volume;
    std::lock_guard guard(mutex_);
    auto* device = deviceLocked(deviceID);
    ORVANE_CHECK(device != nullptr) << "no audio device " << deviceID;
    ORVANE_CHECK(elementOf(*device, element).volume.has_value()) << "device " << deviceID << " has no volume";
    elementOf(*device, element).volume = volume;
}

void DesktopAudioDevices::setDefaultOutputDevice(uint32_t deviceID) {
    std::lock_guard guard(mutex_);
    ORVANE_CHECK(deviceID == 0 || deviceLocked(deviceID) != nullptr) << "no audio device " << deviceID;
    audio_.defaultOutputDeviceID = deviceID;
}

void DesktopAudioDevices::addDevice(SceneAudioDevice device) {
    std::lock_guard guard(mutex_);
    ORVANE_CHECK(device.deviceID != 0 && deviceLocked(device.deviceID) == nullptr)
        << "audio device ID " << device.deviceID << " taken";
    audio_.devices.push_back(std::move(device));
}

void DesktopAudioDevices::removeDevice(uint32_t deviceID) {
    std::lock_guard guard(mutex_);
    const auto removed = std::erase_if(
        audio_.devices, [deviceID](const SceneAudioDevice& device) { return device.deviceID == deviceID; });
    ORVANE_CHECK(removed == 1) << "no audio device " << deviceID;
    if (audio_.defaultOutputDeviceID == deviceID) audio_.defaultOutputDeviceID = 0;
}

}  // namespace orvane
