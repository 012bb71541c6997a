#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/api/AppCatalogInterface.h"
#include "host/api/HostSessionWindowLockInterface.h"
#include "host/api/PhysicalMouseFenceInterface.h"
#include "host/api/WindowRailEngineInterface.h"
#include "host/capture/VirtualDisplayManagerInterface.h"
#include "host/stream/VirtualWorkspaceTeardown.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The grace period of a virtual display left behind by the last client, and
// the teardown when it runs out: the display is given up and the machine's
// own displays and windows come back. A display that mirrors the physical
// ones gets 45 s (the machine's screens are dark meanwhile); a plain one keeps
// a returning client's workspace for 10 minutes.
//
// It owns the one grace timer and the display generation it is meant for. A
// new request restarts the full period; the teardown gives up silently,
// undoing nothing, when the display it was meant for is replaced on the way
// or a client streams meanwhile. Whether a client streams is the owner's
// answer (isStillWanted). Everything runs on the owner's blocking queue: the teardown's
// settle pauses (at most 0.29 s in all) hold it.
class VirtualDisplayGraceTeardown : public std::enable_shared_from_this<VirtualDisplayGraceTeardown> {
  public:
    static constexpr std::chrono::seconds mirroringGrace{45};
    static constexpr std::chrono::seconds plainGrace{600};
    static constexpr std::string_view mirroringIdleLabel = "45 秒";
    static constexpr std::string_view plainIdleLabel = "10 分钟";
    static constexpr std::chrono::seconds timerLeeway{2};
    // The teardown when the grace period ends: the machine's screens may
    // have been dark for a while, so any front window seen in the last
    // minute is worth raising again. It gives up at every step once the
    // display's generation moved on, and settles after the mirror release
    // only when something was released.
    static constexpr VirtualWorkspaceTeardownParams teardownParams{
        .settleAfterMirrorRelease = std::chrono::milliseconds{90},
        .settleAfterMirrorDestroy = std::chrono::milliseconds{200},
        .settleAfterWindowRestore = std::chrono::milliseconds{90},
        .settleAfterPlainDestroy = std::chrono::milliseconds{80},
        .anchorMaxAge = std::chrono::seconds{60},
        .driftRestoreDelays = {std::chrono::milliseconds{150}, std::chrono::milliseconds{450}},
        .giveUpAtEveryStep = true,
        .settleOnlyAfterARelease = true,
    };

    struct Dependencies {
        Runtime& runtime;
        // The owner's blocking queue: the timer fires and the teardown sleeps there.
        std::shared_ptr<BlockingQueue> queue;
        std::shared_ptr<VirtualDisplayManagerInterface> displays;
        std::shared_ptr<AppCatalogInterface> catalog;
        std::shared_ptr<PhysicalMouseFenceInterface> fence;
        std::shared_ptr<WindowRailEngineInterface> rail;
        // Shared: its restores run after the teardown has returned.
        std::shared_ptr<HostSessionWindowLockInterface> windowLock;
        // The current bounds of a display, in global coordinates.
        std::function<std::optional<DisplayRect>(uint32_t displayID)> displayBounds;
        std::function<void(const std::string& line)> log;
        // No client streams (none is authenticated, open and streaming): the
        // teardown may go on, and so may the window restores after it. Any thread.
        std::function<bool()> isStillWanted;
    };

    explicit VirtualDisplayGraceTeardown(Dependencies dependencies);
    ~VirtualDisplayGraceTeardown();

    // The grace and log label for a display in `state`.
    static std::chrono::seconds graceFor(const VirtualDisplayState& state);
    static std::string_view idleLabelFor(const VirtualDisplayState& state);

    // On the queue. Arms the timer for the display of `expectedGeneration`
    // (the current one when none), restarting a running one; nothing while
    // there is no virtual display.
    void schedule(std::optional<uint64_t> expectedGeneration);
    // On the queue. Arms the timer for the current display unless one runs.
    void scheduleIfNoneArmed();
    // On the queue (or when the owner goes). Stops the timer and forgets its generation.
    void cancel();

    // On the queue.
    bool isArmed() const { return timer_ != nullptr; }
    std::optional<uint64_t> armedGeneration() const { return generation_; }

    // The teardown itself, for the display of `expectedGeneration` (any
    // display when none), once no client streams. On the queue.
    void tearDown(std::optional<uint64_t> expectedGeneration, std::string_view idleLabel);

  private:
    void fired(const std::string& idleLabel);

    const Dependencies dependencies_;
    // On the queue only.
    std::shared_ptr<TimerSource> timer_;
    std::optional<uint64_t> generation_;
};

}  // namespace orvane
