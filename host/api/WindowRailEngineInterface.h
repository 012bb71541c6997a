#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// The process-wide window-rail engine as the host server and the sessions use it.
class WindowRailEngineInterface {
  public:
    virtual ~WindowRailEngineInterface() = default;

    // Removes the change listener registered under `token`, under the
    // engine's listener lock; an unknown token changes nothing.
    virtual void removeChangeListener(const std::string& token) = 0;

    // The rail's latest focus sequence, read under its focus state's lock.
    virtual uint64_t latestFocusSequence() const = 0;
    // Starts following the sibling apps' rail updates and app activations;
    // once per process, later calls do nothing.
    virtual void startContinuousTracking() = 0;
};

}  // namespace orvane
