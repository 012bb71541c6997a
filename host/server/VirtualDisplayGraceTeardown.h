#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/capture/VirtualDisplayManagerInterface.h"
#include "host/api/PhysicalMouseFenceInterface.h"
#include "host/api/HostSessionWindowLockInterface.h"
#include "host/api/AppCatalogInterface.h"
#include "host/api/WindowRailEngineInterface.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// What happens to a virtual display left behind when the grace period after
// the last client ends: the display is given up and the machine's own
// displays and windows come back. A display that mirrors the physical ones
// gets 45 s (the machine's screens are dark meanwhile); a plain one keeps a
// returning client's workspace for 10 minutes.
//
// run() is the teardown itself, on the server's blocking queue: its settle
// pauses (at most 0.29 s in all) hold the queue. It gives up silently, undoing
// nothing, when the display it was meant for is replaced on the way or a
// client starts streaming meanwhile.
class VirtualDisplayGraceTeardown {
  public:
    static constexpr std::chrono::seconds mirroringGrace{45};
    static constexpr std::chrono::seconds plainGrace{600};
    static constexpr std::string_view mirroringIdleLabel = "45 秒";
    static constexpr std::string_view plainIdleLabel = "10 分钟";
    static constexpr std::chrono::seconds timerLeeway{2};
    // The display configuration settles after each step before the next one
    // reads or changes it again.
    static constexpr std::chrono::milliseconds settleAfterMirrorRelease{90};
    static constexpr std::chrono::milliseconds settleAfterMirrorDestroy{200};
    static constexpr std::chrono::milliseconds settleAfterWindowRestore{90};
    static constexpr std::chrono::milliseconds settleAfterPlainDestroy{80};
    static constexpr std::chrono::seconds anchorMaxAge{60};
    static constexpr std::chrono::milliseconds firstRestoreCheck{150};
    static constexpr std::chrono::milliseconds secondRestoreCheck{450};

    struct Dependencies {
        VirtualDisplayManagerInterface& displays;
        AppCatalogInterface& catalog;
        PhysicalMouseFenceInterface& fence;
        WindowRailEngineInterface& rail;
        // Shared: its restores run after the teardown has returned.
        std::shared_ptr<HostSessionWindowLockInterface> windowLock;
        const Clock& clock;
        // Sleeps on the calling (blocking) queue; false when the runtime stops.
        std::function<bool(std::chrono::nanoseconds)> sleepFor;
        // The current bounds of a display, in global coordinates.
        std::function<std::optional<DisplayRect>(uint32_t displayID)> displayBounds;
        std::function<void(const std::string& line)> log;
        // No client streams: the teardown may go on, and so may the window
        // restores after it.
        std::function<bool()> isStillWanted;
    };

    // The grace and log label for a display in `state`.
    static std::chrono::seconds graceFor(const VirtualDisplayState& state);
    static std::string_view idleLabelFor(const VirtualDisplayState& state);

    // The teardown for the display of `expectedGeneration` (any display when
    // none), once the caller has seen that no client streams.
    static void run(const Dependencies& dependencies, std::optional<uint64_t> expectedGeneration,
                    std::string_view idleLabel);

  private:
    static bool tearDownMirroring(const Dependencies& dependencies, std::optional<uint64_t> expectedGeneration);
    static bool tearDownPlain(const Dependencies& dependencies, std::optional<uint64_t> expectedGeneration);
    static bool destroy(const Dependencies& dependencies, std::optional<uint64_t> expectedGeneration,
                        std::chrono::nanoseconds settle);
};

}  // namespace orvane
