#pragma once

#include <functional>
#include <memory>

#include "platform/media/PixelBuffer.h"

namespace orvane {

// The filter's live state: the user's sync switch, and the Mac-side night
// shift as last read. Only with both on does the stream get tinted, at
// `strength`.
struct NightShiftLiveState {
    bool syncEnabled = false;
    bool isNightShiftActive = false;
    float strength = 0;  // 0…1

    float effectiveStrength() const { return syncEnabled && isNightShiftActive ? strength : 0.0f; }
    friend bool operator==(const NightShiftLiveState&, const NightShiftLiveState&) = default;
};

// The app-wide night-shift colour filter as the server and the sessions use it.
class NightShiftColorFilterInterface {
  public:
    virtual ~NightShiftColorFilterInterface() = default;

    // Active: the status poll fires after 2 s and then every 6 s; inactive:
    // the poll timer is parked.
    virtual void setPollingActive(bool active) = 0;
    // Called, outside the filter's lock, whenever the live state changes (on
    // the filter's poll queue) and on every setSyncEnabled (on its caller's
    // thread). The receiver moves the state to its own queue.
    virtual void setOnStateChanged(std::function<void(const NightShiftLiveState& state)> callback) = 0;
    // The frame to encode: `pixelBuffer` itself, or a new, tinted buffer with
    // the same attachments. Called on the encoder queues of the sessions,
    // possibly several at once.
    virtual std::shared_ptr<PixelBuffer> processIfNeeded(const std::shared_ptr<PixelBuffer>& pixelBuffer) = 0;
};

}  // namespace orvane
