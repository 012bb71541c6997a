#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace orvane {

// The guest machine as the seat manager drives it: starting it, its state, a
// graceful stop request, a forced stop, saving its state, and the first
// display of its first graphics device. QemuGuestMachine runs a real one;
// tests set a recording fake.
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

    // Nothing, or why the step failed (a line for the log and the status).
    using Outcome = std::expected<void, std::string>;

    virtual ~GuestMachineInterface() = default;

    // Brings the machine up (from its saved state when it was made with
    // one); `completion` gets the outcome on the main queue once the guest
    // runs, or once it is known that it will not.
    virtual void start(std::function<void(Outcome)> completion) = 0;
    // Main queue.
    virtual State state() const = 0;
    // Asks the guest's system to shut down; an error when the guest cannot take the request.
    virtual std::expected<void, std::string> requestStop() = 0;
    // Ends the machine at once; `completion` gets the error, if any, on the main queue.
    virtual void stop(std::function<void(std::optional<std::string> error)> completion) = 0;
    // Pauses the guest, writes all of its state to the machine's saved-state
    // file and ends the machine; `completion` on the main queue. On failure
    // the guest runs on and the file is gone.
    virtual void saveState(std::function<void(Outcome)> completion) = 0;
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
