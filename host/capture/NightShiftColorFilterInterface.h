#pragma once

#include <functional>

namespace orvane {

struct NightShiftLiveState {
    bool syncEnabled = false;
    bool isNightShiftActive = false;
    double strength = 0;
    friend bool operator==(const NightShiftLiveState&, const NightShiftLiveState&) = default;
};

// The night-shift colour filter as the host server uses it.
class NightShiftColorFilterInterface {
  public:
    virtual ~NightShiftColorFilterInterface() = default;

    // Active: the status poll fires after 2 s and then every 6 s; inactive: parked.
    virtual void setPollingActive(bool active) = 0;
    // Called (under the filter's lock, so it must not call back into the
    // filter) whenever the filter's live state changes.
    virtual void setOnStateChanged(std::function<void(const NightShiftLiveState& state)> callback) = 0;
};

}  // namespace orvane
