#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "host/api/AppCatalogInterface.h"
#include "host/capture/VirtualDisplayManagerInterface.h"

namespace orvane {

// The pauses and limits of one virtual-workspace teardown. Each caller keeps
// its own values: the server's grace teardown and a session's close settle
// for different times and accept front windows of different ages.
struct VirtualWorkspaceTeardownParams {
    // The display configuration settles after each step before the next one
    // reads or changes it again.
    std::chrono::milliseconds settleAfterMirrorRelease{90};
    std::chrono::milliseconds settleAfterMirrorDestroy{200};
    std::chrono::milliseconds settleAfterWindowRestore{90};
    std::chrono::milliseconds settleAfterPlainDestroy{80};
    // The front window noted at the start may have been seen this long ago.
    std::chrono::seconds anchorMaxAge{60};
    // The noted front window is raised again at these times after the display
    // is gone, if the display changes pushed it away.
    std::array<std::chrono::milliseconds, 2> driftRestoreDelays{std::chrono::milliseconds{150},
                                                                std::chrono::milliseconds{450}};
    // Give up before every display step once the owner generation moved on,
    // rather than only once the display was destroyed.
    bool giveUpAtEveryStep = true;
    // Settle after the mirror release only when it released something.
    bool settleOnlyAfterARelease = true;
    friend bool operator==(const VirtualWorkspaceTeardownParams&, const VirtualWorkspaceTeardownParams&) = default;
};

// Gives a virtual workspace up: the virtual display goes, the physical
// displays stop mirroring onto it, and the machine's windows come back —
// the mirror layout as it was recorded, or the windows moved onto the
// display (then the ones left off-screen are rescued). The window the user
// worked in is noted before anything moves and raised again afterwards.
//
// It decides the order of the steps and when to give up: when the display
// of `expectedGeneration` is replaced on the way, when a sleep is cut short
// (the runtime stops) or when the caller no longer wants it. Giving up undoes
// nothing. Whether to tear down at all, and what to log, is the caller's.
//
// run() blocks its (blocking) queue for the settle pauses: at most 0.29 s
// (server) or 0.31 s (session close) in all.
class VirtualWorkspaceTeardown {
  public:
    // Schedules one drift restore of the noted front window, `delay` from now.
    using ScheduleDriftRestore = std::function<void(std::chrono::milliseconds delay)>;

    struct Dependencies {
        VirtualDisplayManagerInterface& displays;
        AppCatalogInterface& catalog;
        // Sleeps on the calling queue; false when the sleep was cut short.
        std::function<bool(std::chrono::nanoseconds)> sleepFor;
        // The current bounds of a display, in global coordinates; optional.
        std::function<std::optional<DisplayRect>(uint32_t displayID)> displayBounds;
        // Notes the front window (one seen at most `maxAge` ago) before
        // anything moves; returns how to raise it again, or nothing when no
        // window is to be kept. Optional.
        std::function<ScheduleDriftRestore(std::chrono::seconds maxAge)> noteFrontWindow;
        // Lets the pointer go (the mouse fence, and whatever else holds it on
        // the display) right after the front window was noted.
        std::function<void()> releasePointer;
        // Asked once the display is gone, before a mirror layout is restored;
        // absent: always wanted.
        std::function<bool()> isStillWanted;
    };

    // True when every step ran; false when it gave up.
    static bool run(const Dependencies& dependencies, const VirtualWorkspaceTeardownParams& params,
                    std::optional<uint64_t> expectedGeneration, bool mirroring);

  private:
    struct Run;
};

}  // namespace orvane
