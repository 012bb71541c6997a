#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/api/AppCatalogInterface.h"
#include "host/api/HostAudioMuteGuardInterface.h"
#include "host/api/PhysicalMouseFenceInterface.h"
#include "host/capture/VirtualDisplayManagerInterface.h"
#include "platform/runtime/BlockingQueue.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Gives the user's machine back what streaming took from it when the server
// stops, sleeps or quits, or finds a display left over: its speakers, its
// pointer, the windows the catalog moved (the virtual workspace recorded
// first, so that a client coming back finds it), and the physical displays
// or the virtual one. It decides the order of those steps and the pauses
// between them; when to give back is the server's.
//
// Threads. captureVirtualWorkspace(), restoreAfterStop() and
// cleanUpLeftOverDisplay() run on the server's queue, whose pauses they
// sleep; the terminate hook runs on the display manager's blocking queue.
class DesktopHandBack {
  public:
    struct Dependencies {
        Runtime& runtime;
        // The server's queue; the pauses sleep on it.
        std::shared_ptr<BlockingQueue> queue;
        std::shared_ptr<VirtualDisplayManagerInterface> displays;
        std::shared_ptr<AppCatalogInterface> catalog;
        std::shared_ptr<HostAudioMuteGuardInterface> audioMuteGuard;
        std::shared_ptr<PhysicalMouseFenceInterface> fence;
        // The current bounds of a display in global coordinates.
        std::function<std::optional<DisplayRect>(uint32_t displayID)> displayBounds;
    };

    // The display configuration settles before the display goes, and the
    // physical displays come back from mirroring before windows are placed
    // (a little longer when the application quits).
    static constexpr std::chrono::milliseconds settleBeforeDestroy{80};
    static constexpr std::chrono::milliseconds settleAfterMirrorDestroy{180};
    static constexpr std::chrono::milliseconds settleAfterMirrorAtTerminate{150};

    explicit DesktopHandBack(Dependencies dependencies);

    // Records the virtual workspace while a virtual display is up.
    void captureVirtualWorkspace() const;
    // After a stop has closed every session: sound, pointer and windows come
    // back, the virtual display goes and windows left off screen are rescued.
    void restoreAfterStop() const;
    // A virtual display no session owns: its workspace is recorded (unless
    // it mirrors, or `captureWorkspace` is false), mirroring is released, the
    // windows come back and the display goes; then the windows recorded
    // before mirroring, or those left off screen, are put back.
    void cleanUpLeftOverDisplay(bool captureWorkspace) const;
    // What the display manager runs when the application terminates, just
    // before it destroys its display. Holds the manager weakly.
    std::function<void()> terminateHook() const;

  private:
    Dependencies dependencies_;
};

}  // namespace orvane
