#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace orvane {

// The guest machine as the seat manager drives it: its state, a graceful
// stop request, a forced stop, and the first display of its first graphics
// device. No implementation runs a guest in this build; tests set a
// recording fake.
class GuestMachineInterface {
  public:
    enum class State : uint8_t {
        stopped,
        running,
        paused,
        error,
        starting,
        pausing,
        resuming,
        stopping,
        saving,
        restoring
    };

    virtual ~GuestMachineInterface() = default;

    // Main queue.
    virtual State state() const = 0;
    // Asks the guest's system to shut down; an error when the guest cannot take the request.
    virtual std::expected<void, std::string> requestStop() = 0;
    // Ends the machine at once; `completion` gets the error, if any, on the main queue.
    virtual void stop(std::function<void(std::optional<std::string> error)> completion) = 0;
    // Whether a first graphics device with at least one display exists.
    virtual bool hasDisplay() const = 0;
    // Asks the first display for a new size in pixels.
    virtual std::expected<void, std::string> reconfigureDisplay(int64_t pixelWidth, int64_t pixelHeight) = 0;

    // The delegate: installed by the owner, called from any thread.
    struct Delegate {
        // The guest shut down by itself.
        std::function<void()> guestDidStop;
        // The machine ended with an error (its description).
        std::function<void(const std::string& description)> didStopWithError;
    };
    virtual void setDelegate(Delegate delegate) = 0;
};

}  // namespace orvane
