#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/DesktopScene.h"

namespace orvane {

// A running application as the workspace describes it.
struct RunningApplication {
    int32_t pid = 0;
    std::optional<std::string> bundleIdentifier{};
    std::optional<std::string> localizedName{};
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isTerminated = false;
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

struct ActivationOptions {
    bool allWindows = false;  // bring every window of the app forward, not only its key window
};

// The running applications and the host's own process. Lookups may be called
// from any thread; activate() runs on the main queue only.
class Workspace {
  public:
    virtual ~Workspace() = default;

    // The application with this process ID, terminated or not; none when no
    // such process is known.
    virtual std::optional<RunningApplication> runningApplication(int32_t pid) const = 0;
    virtual std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) const = 0;
    virtual int32_t ownPid() const = 0;

    // Makes the app frontmost. Main queue only. False when no live app has
    // this process ID.
    virtual bool activate(int32_t pid, ActivationOptions options) = 0;
};

}  // namespace orvane
