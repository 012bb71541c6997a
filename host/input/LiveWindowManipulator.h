#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/control/WindowManipulationStatus.h"
#include "host/input/LiveResizePolicy.h"
#include "host/input/TargetWindowFinder.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/ScreenList.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/BlockingQueue.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// A client's live move and resize of one window: a session opened on the
// target window, the client's deltas summed as they come, and one worker
// that writes the window's frame from the sums (arithmetic in
// LiveResizePolicy) until none is left. While a session is open the target
// app's enhanced interface is off, so that its own animation does not fight
// the writes; it is switched back when the session ends. Which window is the
// target and where the capture lies are the caller's to say.
//
// Threads. Every member from any thread. The worker and the restores run on
// "com.vardel.orvane.input.winresize", a blocking queue: the worker waits,
// boundedly, for the main queue when the window is the host's own. One mutex
// guards the session, held only to copy or update it.
class LiveWindowManipulator final : public std::enable_shared_from_this<LiveWindowManipulator> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<Accessibility> accessibility;
        std::shared_ptr<Workspace> workspace;   // the target app's name
        std::shared_ptr<ScreenList> screens{};  // visible frames, main queue; none: the fallback
        int32_t ownPid = 0;
    };

    static constexpr std::chrono::milliseconds visibleFrameWait{250};
    static constexpr std::chrono::milliseconds ownWindowWriteWait{300};

    static std::shared_ptr<LiveWindowManipulator> create(Parts parts, TargetWindowFinder finder);
    LiveWindowManipulator(Passkey, Parts parts, TargetWindowFinder finder);

    // The window to act on, and the capture's bounds; asked in that order.
    using FindTarget = std::function<std::optional<TargetWindowFinder::WindowTarget>()>;
    using CaptureBounds = std::function<Rect()>;
    // Opens a session on the target window, closing any open one first. It
    // waits up to visibleFrameWait for the main queue's screens. An end that
    // comes while it asks the window wins: it then opens nothing and answers
    // "no-window".
    WindowManipulationStatus begin(uint64_t requestID, const FindTarget& findTarget,
                                   const CaptureBounds& captureBounds);
    // Ends the open session, if any: constant work under the lock, the
    // app's enhanced interface restored on the worker's queue.
    void end();
    // Adds to the sums of the open session (nothing without one, or for a
    // value that is not finite) and starts the worker when it is idle.
    void addResizeDelta(double dw, double dh);
    void addDragScale(double dx, double dy, double scale);

    struct DebugState {
        uint64_t sessionID = 0;
        bool open = false;
        bool savedEnhancedUI = false;
        bool workerActive = false;
        Rect rect{};
        Rect visibleFrame{};
        LiveResizePolicy::Pending pending{};
    };
    DebugState debugState() const;

  private:
    struct LiveState {
        uint64_t sessionID = 0;
        std::optional<AccessibilityElement> element{};
        std::optional<AccessibilityElement> app{};
        bool savedEnhancedUI = false;
        bool isSelf = false;
        Rect rect{};
        Rect visibleFrame{};
        bool canMove = false;
        bool canResize = false;
        LiveResizePolicy::Pending pending{};
        Point moveCarry{};  // sub-point move lost to rounding, for the next move
        bool workerActive = false;
    };
    // Closes the open session under the lock; the app to restore, if any.
    std::optional<AccessibilityElement> closeSessionLocked();
    void startWorkerIfIdle(bool start);
    void runWorker();
    std::optional<Rect> applyWindowFrame(const AccessibilityElement& window, bool canMove, const Rect& from,
                                         const Rect& to, const Rect& visibleFrame);
    std::optional<Rect> screenVisibleFrame(const Rect& window, std::chrono::milliseconds timeout);
    void restoreEnhancedUserInterface(std::optional<AccessibilityElement> app);
    // Switches the target app's enhanced interface off; the app to keep.
    std::optional<AccessibilityElement> switchEnhancedUIOff(int32_t pid, std::optional<AccessibilityElement>& oldApp);
    WindowManipulationStatus refuse(uint64_t requestID, std::string_view error,
                                    std::optional<AccessibilityElement> restore);

    Parts parts_;
    const TargetWindowFinder finder_;
    const std::shared_ptr<BlockingQueue> queue_;

    mutable std::mutex lock_;
    LiveState live_;  // guarded by lock_
};

}  // namespace orvane
