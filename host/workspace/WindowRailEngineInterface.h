#pragma once

#include <cstdint>

namespace orvane {

// The process-wide window-rail engine as the host server uses it.
class WindowRailEngineInterface {
  public:
    virtual ~WindowRailEngineInterface() = default;

    // The rail's latest focus sequence, read under its focus state's lock.
    virtual uint64_t latestFocusSequence() const = 0;
    // Starts following the sibling apps' rail updates and app activations;
    // once per process, later calls do nothing.
    virtual void startContinuousTracking() = 0;
};

}  // namespace orvane
