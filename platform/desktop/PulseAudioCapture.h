#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/desktop/PulseAudioHardware.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

struct PulseAudioCaptureOptions {
    PulseAudioOptions server{};
    uint32_t sampleRate = 48'000;
    uint8_t channels = 2;  // 1 … 8, in the server's default order (2: left, right)
    // How much sound one delivery carries: 10 ms, 480 frames at 48 kHz.
    std::chrono::milliseconds blockDuration{10};
    // A stream's sound waits this much before it joins the mix, so that the
    // streams' uneven deliveries do not leave gaps (20 ms).
    std::chrono::milliseconds jitterBuffer{20};
    // More than this waiting for one stream means it runs ahead of the
    // sink's clock: the oldest sound is dropped down to the jitter buffer.
    std::chrono::milliseconds maxBuffered{200};
};

// The sound a PulseAudio server's default sink plays (PipeWire's pulse
// server counts), as interleaved 32-bit float frames at the rate and channel
// count asked for; the server converts.
//
// Each stream playing on the sink is recorded on its own (a monitor of that
// one sink input), and the streams are mixed at the pace of the sink's
// monitor. Recording the sink's monitor itself would carry its mute and
// volume, so the sound would go silent exactly when the host mutes the
// user's speakers while it streams. Streams that start later join the mix;
// a stream moved to another sink leaves it. The sink is the default one at
// start; a later change of the default is not followed.
//
// `onSamples` runs on the client's own thread, never after the capture is
// destroyed; it must not destroy the capture.
class PulseAudioCapture {
  public:
    using OnSamples = std::function<void(std::span<const float> interleaved)>;

    // Connects and starts; why not, in one line, when there is no server or
    // no default sink.
    static std::expected<std::unique_ptr<PulseAudioCapture>, std::string> start(Runtime& runtime,
                                                                                PulseAudioCaptureOptions options,
                                                                                OnSamples onSamples);
    ~PulseAudioCapture();
    PulseAudioCapture(const PulseAudioCapture&) = delete;
    PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

    // The sink whose sound is captured.
    const std::string& sinkName() const { return sinkName_; }

    class Mixer;  // in PulseAudioCapture.cpp, on the client's thread

  private:
    PulseAudioCapture(std::unique_ptr<PulseAudioHardware::Client> client, std::string sinkName);

    std::unique_ptr<PulseAudioHardware::Client> client_;
    const std::string sinkName_;
    std::shared_ptr<Mixer> mixer_;
};

}  // namespace orvane
