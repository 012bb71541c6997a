#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/control/DisplayInfo.h"
#include "host/capture/OnlineDisplayList.h"
#include "host/capture/PhysicalDisplayMirroring.h"
#include "host/capture/SystemDockProbe.h"
#include "host/capture/VirtualDisplayBuildPlan.h"
#include "host/capture/VirtualDisplayCanvas.h"
#include "host/capture/VirtualDisplayConfiguration.h"
#include "host/capture/VirtualDisplayError.h"
#include "host/capture/VirtualDisplayManagerInterface.h"
#include "host/capture/VirtualDisplayModeRules.h"
#include "host/capture/VirtualDisplayModeSwitcher.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/ApplicationEvents.h"
#include "platform/desktop/DisplayConfiguration.h"
#include "platform/desktop/Preferences.h"
#include "platform/desktop/ScreenList.h"
#include "platform/desktop/VirtualDisplayService.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Owns the host's one virtual display: a software display the window server
// treats like a monitor, which the capture engine records. It makes the
// display at a requested size, scale and rate; on the next request it keeps it
// (same request, mode in place), switches it to a mode it already lists,
// offers it new modes, or rebuilds it, cheapest first; it mirrors the physical
// displays onto it and keeps them mirrored across a reconfiguration that found
// them so; it turns the display between landscape and portrait in place,
// repairs the Dock when it did not follow the desktop onto the display, lists
// the online displays for clients, and removes the display.
//
// It keeps the display's record, the ownership, the locks and the order of
// every operation's steps; its collaborators each hold what only they use:
// VirtualDisplayModeSwitcher reads, sets and waits for modes,
// PhysicalDisplayMirroring sets up and records the mirroring, SystemDockProbe
// reads where the Dock lies, OnlineDisplayList describes the displays.
//
// Ownership. Every successful acquisition raises `ownerGeneration` and returns
// it; an owner (a session, the server's grace teardown) passes it back when
// it releases the mirroring or removes the display, so that a teardown made
// stale by a newer acquisition leaves the display alone.
//
// Waiting. The display-changing operations are synchronous: they poll the
// window server and sleep between polls (12 ms mode polls, 8 ms rotation
// polls, 45 to 120 ms around mirroring), for up to a second or so. The
// sleeps are waits on a runtime ThreadSignal, so they may only be made where
// the runtime allows waiting: a blocking queue's task or a runtime thread. On
// a ThreadRuntime that blocks the calling thread; on a VirtualRuntime the
// sleeps run on virtual time, so tests call these operations from a blocking
// queue. Reads (currentDisplayID, state, isPhysicalMirroringActive,
// canSwitchModeInPlace, traceAvailableModes, listOnlineDisplays) never wait
// and may be called from anywhere.
//
// Locks. `topologyLock` serialises the operations that change the display or
// the mirroring and is held across their sleeps. It is recursive because those
// operations are built from one another: an acquisition releases and re-makes
// the mirroring and runs the mode search, the Dock repair releases and
// re-makes the mirroring, removal releases it, each also callable alone. Only
// the thread holding it sleeps, so one ThreadSignal serves every sleep. On a
// VirtualRuntime two callers must not contend for it: a caller blocked on the
// mutex cannot hand control back to the scheduler, so virtual-time callers go
// through one blocking queue. `lock` guards the fields; it is a leaf, taken
// inside `topologyLock` or alone, held for a few field accesses, a plan or
// the making of a display, never across a sleep or a callback.
//
// Callbacks run outside `lock`, synchronously on the calling thread;
// during an acquisition `onTrace` runs while `topologyLock` is held. The
// window server's termination handler runs on the manager's queue
// "com.vardel.orvane.virtualdisplay", a blocking queue that also runs the
// will-terminate work (that work sleeps, and the application posts the
// notification on its main queue, which may not).
class VirtualDisplayManager final : public VirtualDisplayManagerInterface,
                                    public std::enable_shared_from_this<VirtualDisplayManager> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<const WindowServer> windowServer;
        std::shared_ptr<DisplayConfiguration> displayConfiguration;
        std::shared_ptr<VirtualDisplayService> virtualDisplayService;
        std::shared_ptr<const Workspace> workspace;
        std::shared_ptr<const Accessibility> accessibility;
        std::shared_ptr<const Preferences> preferences;
        std::shared_ptr<const ScreenList> screens;
        std::shared_ptr<ApplicationEvents> applicationEvents;
    };

    using Acquisition = VirtualDisplayAcquisition;

    using TraceHandler = std::function<void(const std::string& line)>;
    using DisplayTerminatedHandler = std::function<void(uint32_t displayID)>;

    static constexpr std::string_view defaultDisplayName = "Orvane Retina";
    static constexpr uint32_t vendorID = 0x4F56;
    static constexpr uint32_t productID = 0x2701;
    static constexpr uint32_t serialNumber = 1;

    // Every pause and poll count of the operations; the mode switches' are
    // the switcher's own.
    struct Waits {
        using Modes = VirtualDisplayModeSwitcher::Waits;
        static constexpr std::chrono::milliseconds modePoll = Modes::modePoll;
        static constexpr int switchChecks = Modes::switchChecks;
        static constexpr int searchRounds = Modes::searchRounds;
        static constexpr int strictRateRounds = Modes::strictRateRounds;
        static constexpr int settleChecks = Modes::settleChecks;
        static constexpr int fallbackChecks = Modes::fallbackChecks;
        static constexpr int fallbackMinScore = Modes::fallbackMinScore;
        static constexpr std::chrono::milliseconds rotationPoll{8};
        static constexpr int rotationChecks = 64;
        static constexpr int rotationReofferCheck = 25;  // the offer is made again just before this check
        static constexpr std::chrono::milliseconds unmirrorRetry{50};
        static constexpr std::chrono::milliseconds unmirrorSettle{45};
        static constexpr std::chrono::milliseconds remirrorRetry{80};
        static constexpr std::chrono::milliseconds removalRetry{80};
        static constexpr std::chrono::milliseconds removalSettle{80};
        static constexpr std::chrono::milliseconds dockRemirror{85};
        static constexpr std::chrono::milliseconds dockRetry{120};
    };

    // Registers for the application's will-terminate notification.
    static std::shared_ptr<VirtualDisplayManager> create(Parts parts);
    VirtualDisplayManager(Passkey, Parts parts);
    // Releases the mirroring and removes the display at once, without the
    // settling pauses (it may run on any thread); does not call
    // onBeforeTerminateDestroy.
    ~VirtualDisplayManager() override;

    VirtualDisplayManager(const VirtualDisplayManager&) = delete;
    VirtualDisplayManager& operator=(const VirtualDisplayManager&) = delete;

    // Whether the system offers all four virtual-display classes.
    bool isSupported() const;

    // ---- acquisition and removal ---------------------------------------------------------------
    // Makes sure the one virtual display exists showing `config`, and returns
    // its ID with the new owner generation. Fails without changing the
    // generation; the display may then be gone or unchanged (see the error).
    std::expected<Acquisition, VirtualDisplayError> acquireVirtualDisplay(
        const VirtualDisplayConfiguration& config) override;
    std::expected<uint32_t, VirtualDisplayError> ensureVirtualDisplay(const VirtualDisplayConfiguration& config);
    // The request with the current display's name ("Orvane Retina" without one).
    std::expected<uint32_t, VirtualDisplayError> reconfigure(int64_t pixelWidth, int64_t pixelHeight,
                                                             double scaleFactor, double refreshRate);
    // With no generation or the current one: releases the mirroring (once
    // more after 80 ms if that fails, then 80 ms to settle) and removes the
    // display. Otherwise nothing.
    void destroyVirtualDisplay(std::optional<uint64_t> expectedGeneration) override;

    std::optional<uint32_t> currentDisplayID() const;  // none while there is no display
    uint64_t currentOwnerGeneration() const;
    std::optional<VirtualDisplayConfiguration> currentConfiguration() const;
    VirtualDisplayState state() const override;

    // Each line of the manager's work, when installed; no text is built otherwise.
    void setOnTrace(TraceHandler handler) override;
    // When the window server ended a display by itself, with its ID (also
    // for a display that was no longer the manager's).
    void setOnDisplayTerminated(DisplayTerminatedHandler handler);
    void setOnBeforeTerminateDestroy(std::function<void()> callback) override;

    // ---- modes -------------------------------------------------------------------------------
    // Whether the display can serve `config` without being rebuilt: by
    // turning its canvas, by its current mode or by a mode it lists. Traces
    // the probe, and the available modes when the answer is no.
    bool canSwitchModeInPlace(const VirtualDisplayConfiguration& config) override;
    // Turns the display to `config`'s orientation by offering its canvas
    // modes turned 0 or 90 degrees; true when the bounds followed in time and
    // the display is still the same.
    bool rotateInPlace(const VirtualDisplayConfiguration& config);
    void traceAvailableModes(const VirtualDisplayConfiguration& want);
    // The rotation that serves `config` from the canvas of the live display.
    std::optional<uint32_t> rotationNeeded(const VirtualDisplayConfiguration& config) const;

    bool displayListsExactMode(uint32_t displayID, const VirtualDisplayConfiguration& config) const;
    bool currentModeMatchesLoosely(uint32_t displayID, const VirtualDisplayConfiguration& config) const;
    bool currentModeMatchesLooselyWithRefresh(uint32_t displayID, const VirtualDisplayConfiguration& config) const;
    // Switches to the listed exact mode closest in rate and waits up to 11 ×
    // 12 ms for the display to take it.
    bool switchToExistingMode(uint32_t displayID, const VirtualDisplayConfiguration& config);
    // Up to 30 rounds 12 ms apart: ends when the current mode matches; sets an
    // exact mode (from round 16 on also one at the wrong rate) and waits for
    // it; after the last round sets the best mode seen when it scores 500 or
    // more. Reports nothing: callers read the display afterwards.
    void selectBestMode(uint32_t displayID, const VirtualDisplayConfiguration& config);

    // ---- mirroring, the Dock and the display list ----------------------------------------------
    // Mirrors every other online display onto `displayID`, which must be the
    // live virtual display; skips the configuration when not forced and all
    // already mirror it. True when the mirroring is in place.
    bool enablePhysicalMirroring(uint32_t displayID, bool forceReconfigure) override;
    // Un-mirrors the recorded displays and any online display mirroring the
    // virtual display or the recorded master. Unless forced, only with the
    // current generation. True when done; the record is then cleared.
    bool releasePhysicalMirroring(std::optional<uint64_t> expectedGeneration, bool force) override;
    bool disablePhysicalMirroring();
    bool isPhysicalMirroringActive() const override;
    // True when the Dock need not be repaired for the display: it hides
    // itself, the process may not read it, the display is tiny or the Dock
    // cannot be read, or its list lies on the display.
    bool isSystemDockVisibleOnDisplay(uint32_t displayID) const;
    // While mirroring onto the live display `displayID`: when the Dock did not
    // follow, releases the mirroring, waits 85 ms and mirrors again (once more
    // 120 ms later if that fails).
    void repairSystemDockAttachmentIfNeeded(uint32_t displayID) override;
    // One record per online display, in the window server's order. Screen
    // names are read only on the main queue; elsewhere the virtual display is
    // "Orvane Retina 虚拟屏", the main one "Mac 主显示器", others "显示器 #<ID>".
    std::vector<DisplayInfo> listOnlineDisplays() const override;

  private:
    using BuildResult = std::expected<uint32_t, VirtualDisplayError>;

    // ---- build (VirtualDisplayManagerBuild.cpp) ----
    BuildResult build(const VirtualDisplayConfiguration& config);
    VirtualDisplayBuildPlan plan(const VirtualDisplayConfiguration& config);
    std::optional<uint32_t> mirroredFastPath(const VirtualDisplayConfiguration& config);
    // Releases the mirroring ahead of a rebuild; false when it would not let go.
    bool unmirrorForBuild();
    BuildResult switchExisting(const VirtualDisplayBuildPlan::SwitchExistingMode& step,
                               const VirtualDisplayConfiguration& config, bool mirrored);
    BuildResult pollExisting(const VirtualDisplayBuildPlan::PollExisting& step,
                             const VirtualDisplayConfiguration& config, bool mirrored);
    BuildResult applyAndPoll(VirtualDisplayBuildPlan::ApplyAndPoll step, const VirtualDisplayConfiguration& config,
                             bool mirrored);
    BuildResult createFresh(const VirtualDisplayConfiguration& config, bool mirrored);
    BuildResult create(const VirtualDisplayConfiguration& config, bool mirrored);
    BuildResult createDisplayLocked(const VirtualDisplayConfiguration& config);
    std::optional<VirtualDisplaySettings> makeSettings(int64_t pixelWidth, int64_t pixelHeight, double scaleFactor,
                                                       double refreshRate);
    bool commit(uint32_t displayID, uint64_t generation, const VirtualDisplayConfiguration& config);
    void tearDownIfCurrent(uint32_t displayID, uint64_t generation);
    void remirror(uint32_t displayID);
    bool privateDisplayClassesAvailable() const;

    // ---- lifecycle (VirtualDisplayManager.cpp) ----
    void tearDownLocked();
    void handleDisplayTerminated(const std::shared_ptr<VirtualDisplay>& ended);
    void handleWillTerminate();
    void pause(std::chrono::milliseconds duration);
    std::chrono::milliseconds::rep millisecondsSince(MonotonicTime start) const;
    std::shared_ptr<const TraceHandler> traceHandler() const;
    template <class MakeLine>
    void trace(MakeLine&& makeLine) const {
        if (auto handler = traceHandler()) (*handler)(makeLine());
    }
    // "  stage <text> +<ms>ms", the milliseconds since the current build began.
    void traceStage(std::string_view text) const;

    // ---- modes (VirtualDisplayManagerModes.cpp) ----
    std::optional<uint32_t> rotationNeededLocked(const VirtualDisplayConfiguration& config) const;

    Runtime& runtime_;
    const std::shared_ptr<const WindowServer> windowServer_;
    const std::shared_ptr<VirtualDisplayService> service_;
    const std::shared_ptr<ApplicationEvents> applicationEvents_;
    // The sleeps of whoever holds topologyLock_, the switcher's included.
    const std::shared_ptr<ThreadSignal> sleeper_;
    // Switches only under topologyLock_.
    VirtualDisplayModeSwitcher modes_;
    // Its own leaf lock, taken inside lock_ or alone; changed only under topologyLock_.
    PhysicalDisplayMirroring mirroring_;
    const SystemDockProbe dock_;
    const OnlineDisplayList displayList_;

    mutable std::mutex lock_;
    std::recursive_mutex topologyLock_;
    const std::shared_ptr<BlockingQueue> callbackQueue_;

    // Guarded by lock_.
    std::shared_ptr<VirtualDisplay> activeDisplayObject_;
    uint32_t activeDisplayID_ = 0;
    std::optional<VirtualDisplayConfiguration> activeConfig_;
    uint64_t ownerGeneration_ = 0;
    std::optional<ApplicationEvents::ObserverToken> terminationObserver_;
    VirtualDisplayCanvas canvas_;
    std::shared_ptr<const TraceHandler> onTrace_;
    DisplayTerminatedHandler onDisplayTerminated_;
    std::function<void()> onBeforeTerminateDestroy_;

    // Guarded by topologyLock_.
    MonotonicTime buildStart_{};
};

}  // namespace orvane
