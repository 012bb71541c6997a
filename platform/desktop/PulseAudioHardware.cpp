#include "platform/desktop/PulseAudioHardware.h"

#include <algorithm>
#include <cmath>

#include "core/common/Check.h"
#include "platform/desktop/PulseAudioClient.h"

namespace orvane {

namespace {

using Error = AudioHardwareError;

// Sink index 0 exists, while device 0 means none: IDs are indices plus one.
std::expected<uint32_t, Error> sinkIndex(AudioDeviceID device) {
    if (device == 0) return std::unexpected(Error::badDevice);
    return device - 1;
}

AudioDeviceID deviceOf(const PulseSink& sink) { return sink.index + 1; }

// The sink a device ID names, as the server describes it now.
std::expected<PulseSink, Error> sinkOf(PulseAudioHardware::Client& client, AudioDeviceID device) {
    auto index = sinkIndex(device);
    if (!index) return std::unexpected(index.error());
    return client.sink(*index);
}

}  // namespace

std::expected<std::shared_ptr<PulseAudioHardware>, std::string> PulseAudioHardware::connect(Runtime& runtime,
                                                                                            PulseAudioOptions options) {
    auto client = Client::connect(runtime, std::move(options));
    if (!client) return std::unexpected(client.error());
    return std::shared_ptr<PulseAudioHardware>(new PulseAudioHardware(std::move(*client)));
}

PulseAudioHardware::PulseAudioHardware(std::unique_ptr<Client> client) : client_(std::move(client)) {}

PulseAudioHardware::~PulseAudioHardware() = default;

std::expected<AudioDeviceID, AudioHardwareError> PulseAudioHardware::defaultOutputDevice() const {
    auto name = client_->defaultSinkName();
    if (!name) return std::unexpected(name.error());
    if (name->empty()) return AudioDeviceID{0};
    auto sink = client_->sink(*name);
    if (!sink)
        return sink.error() == Error::badDevice ? std::expected<AudioDeviceID, Error>(0)
                                                : std::unexpected(sink.error());
    return deviceOf(*sink);
}

std::expected<std::vector<AudioDeviceID>, AudioHardwareError> PulseAudioHardware::devices() const {
    auto sinks = client_->sinks();
    if (!sinks) return std::unexpected(sinks.error());
    std::vector<AudioDeviceID> ids;
    for (const auto& sink : *sinks) ids.push_back(deviceOf(sink));
    return ids;
}

std::expected<std::string, AudioHardwareError> PulseAudioHardware::deviceName(AudioDeviceID device) const {
    auto sink = sinkOf(*client_, device);
    if (!sink) return std::unexpected(sink.error());
    return sink->description;
}

std::expected<std::string, AudioHardwareError> PulseAudioHardware::deviceUID(AudioDeviceID device) const {
    auto sink = sinkOf(*client_, device);
    if (!sink) return std::unexpected(sink.error());
    return sink->name;
}

bool PulseAudioHardware::hasProperty(AudioDeviceID device, AudioProperty, AudioElement element) const {
    return element == AudioElement::main && sinkOf(*client_, device).has_value();
}

std::expected<bool, AudioHardwareError> PulseAudioHardware::isPropertySettable(AudioDeviceID device, AudioProperty,
                                                                               AudioElement element) const {
    auto sink = sinkOf(*client_, device);
    if (!sink) return std::unexpected(sink.error());
    if (element != AudioElement::main) return std::unexpected(Error::unknownProperty);
    return true;
}

std::expected<uint32_t, AudioHardwareError> PulseAudioHardware::mute(AudioDeviceID device, AudioElement element) const {
    auto sink = sinkOf(*client_, device);
    if (!sink) return std::unexpected(sink.error());
    if (element != AudioElement::main) return std::unexpected(Error::unknownProperty);
    return sink->muted ? 1u : 0u;
}

std::expected<void, AudioHardwareError> PulseAudioHardware::setMute(AudioDeviceID device, AudioElement element,
                                                                    uint32_t muted) {
    auto index = sinkIndex(device);
    if (!index) return std::unexpected(index.error());
    if (element != AudioElement::main) return std::unexpected(Error::unknownProperty);
    return client_->setMute(*index, muted != 0);
}

std::expected<float, AudioHardwareError> PulseAudioHardware::volumeScalar(AudioDeviceID device,
                                                                          AudioElement element) const {
    auto sink = sinkOf(*client_, device);
    if (!sink) return std::unexpected(sink.error());
    if (element != AudioElement::main) return std::unexpected(Error::unknownProperty);
    // Above 100 % (software amplification) still reads as full volume.
    return std::min(1.0f, static_cast<float>(sink->averageVolume) / static_cast<float>(PA_VOLUME_NORM));
}

std::expected<void, AudioHardwareError> PulseAudioHardware::setVolumeScalar(AudioDeviceID device, AudioElement element,
                                                                            float volume) {
    ORVANE_CHECK(volume >= 0 && volume <= 1) << "volume " << volume;
    if (element != AudioElement::main) return std::unexpected(device == 0 ? Error::badDevice : Error::unknownProperty);
    auto sink = sinkOf(*client_, device);
    if (!sink) return std::unexpected(sink.error());
    const auto level = static_cast<uint32_t>(std::lround(static_cast<double>(volume) * PA_VOLUME_NORM));
    return client_->setVolume(sink->index, std::max<uint8_t>(sink->channels, 1), level);
}

std::expected<AudioListenerID, AudioHardwareError> PulseAudioHardware::addMuteListener(
    AudioDeviceID device, std::shared_ptr<SerialQueue> queue, MuteListener listener) {
    auto sink = sinkOf(*client_, device);
    if (!sink) return std::unexpected(sink.error());
    return client_->addMuteListener(sink->index, sink->muted, std::move(queue),
                                    [listener = std::move(listener), device] { listener(device); });
}

std::expected<void, AudioHardwareError> PulseAudioHardware::removeMuteListener(AudioDeviceID device,
                                                                               AudioListenerID listener) {
    auto index = sinkIndex(device);
    if (!index) return std::unexpected(index.error());
    if (!client_->removeMuteListener(*index, listener)) return std::unexpected(Error::badDevice);
    return {};
}

}  // namespace orvane
