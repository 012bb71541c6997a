#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/desktop/AudioHardware.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

struct PulseAudioOptions {
    // The server to reach, in PulseAudio's address form ("unix:/run/user/1000/pulse/native");
    // empty: the default one (the PULSE_SERVER variable, else the user's own server).
    std::string server{};
    // How long a connection or a single call may take before it counts as unanswered.
    std::chrono::milliseconds callTimeout{2000};
    std::string clientName = "OrvaneHost";
};

// The audio hardware of a Linux desktop, through a PulseAudio server
// (PipeWire's pulse server counts): every sink is an output device, the
// default sink is the default output, the sink's name is its unique ID and its
// description its name. A sink has only a main element: its mute, and its
// volume averaged over the channels as a scalar (100 % is 1). Sink change
// events drive the mute listeners.
//
// The client's main loop runs on a thread of the runtime, which blocks in the
// system's poller, so this needs a runtime on real time (ThreadRuntime), as
// the UDP socket does. Calls are sent to that thread and waited for up to
// callTimeout; one that is not answered, or a server that went away, gives
// `unavailable`. Listeners run on their own queues, never on that thread.
//
// Device IDs are sink indices plus one, as index 0 is a sink and ID 0 no device.
class PulseAudioHardware final : public AudioHardware {
  public:
    // Connects to the server; the reason when none answers within the timeout.
    static std::expected<std::shared_ptr<PulseAudioHardware>, std::string> connect(Runtime& runtime,
                                                                                   PulseAudioOptions options);
    ~PulseAudioHardware() override;

    PulseAudioHardware(const PulseAudioHardware&) = delete;
    PulseAudioHardware& operator=(const PulseAudioHardware&) = delete;

    std::expected<AudioDeviceID, AudioHardwareError> defaultOutputDevice() const override;
    std::expected<std::vector<AudioDeviceID>, AudioHardwareError> devices() const override;
    std::expected<std::string, AudioHardwareError> deviceName(AudioDeviceID device) const override;
    std::expected<std::string, AudioHardwareError> deviceUID(AudioDeviceID device) const override;
    bool hasProperty(AudioDeviceID device, AudioProperty property, AudioElement element) const override;
    std::expected<bool, AudioHardwareError> isPropertySettable(AudioDeviceID device, AudioProperty property,
                                                               AudioElement element) const override;
    std::expected<uint32_t, AudioHardwareError> mute(AudioDeviceID device, AudioElement element) const override;
    std::expected<void, AudioHardwareError> setMute(AudioDeviceID device, AudioElement element,
                                                    uint32_t muted) override;
    std::expected<float, AudioHardwareError> volumeScalar(AudioDeviceID device, AudioElement element) const override;
    std::expected<void, AudioHardwareError> setVolumeScalar(AudioDeviceID device, AudioElement element,
                                                            float volume) override;
    std::expected<AudioListenerID, AudioHardwareError> addMuteListener(AudioDeviceID device,
                                                                       std::shared_ptr<SerialQueue> queue,
                                                                       MuteListener listener) override;
    std::expected<void, AudioHardwareError> removeMuteListener(AudioDeviceID device, AudioListenerID listener) override;

    class Client;  // the libpulse side, in PulseAudioClient.cpp

  private:
    explicit PulseAudioHardware(std::unique_ptr<Client> client);

    std::unique_ptr<Client> client_;
};

}  // namespace orvane
