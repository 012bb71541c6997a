#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/rail/OVLinearWindowRailState.h"
#include "host/api/WindowRailEngineInterface.h"
#include "host/rail/RailChangeListeners.h"
#include "host/rail/RailEnumerationPolicy.h"
#include "host/rail/RailFocusQueue.h"
#include "host/rail/RailWindowEnumerator.h"
#include "host/rail/RailWindowProbes.h"
#include "host/rail/RailWindowRecords.h"
#include "host/rail/SharedRailStateFile.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Launcher.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/DistributedNotificationCenter.h"

namespace orvane {

class WindowRailEnginePeer;

// The operating-system side of the window rail, one per process: it keeps
// the rail's order (the pure state model OVLinearWindowRailState, lock
// duration 15 s), focuses and steps through it, shares it with the sibling
// apps and answers the snapshots and the cheap topology fingerprint the
// sessions push and poll. It owns and sequences the pieces that do the
// rest: the ranked list of the desktop's real app windows and what is known
// of them between runs (RailWindowEnumerator), the accessibility probes
// (RailWindowProbes), the one-slot request queue of the focus worker
// (RailFocusQueue), the shared state's file (SharedRailStateFile) and the
// change listeners (RailChangeListeners).
//
// Threads. Every member may be called from any thread; enumerations run on
// the caller's thread and may overlap. Each lock below guards one record, is
// held only for a read or a short computation, never across a platform call,
// an enumeration or a callback, and never together with another. Rail time is
// the clock's monotonicNow(), the same time line in every process of the
// machine.
// Work that must leave the caller's thread goes to the engine's three serial
// queues and holds the engine weakly.
class WindowRailEngine final : public WindowRailEngineInterface,
                               public std::enable_shared_from_this<WindowRailEngine>,
                               private RailFocusQueue::Focuser {
  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<WindowServer> windowServer;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<Accessibility> accessibility;
        // The host's own process, whose windows and apps never enter the
        // rail and whose elements are never asked; none: the workspace's.
        std::optional<int32_t> ownPid{};
        // The sibling apps' shared rail: the notification centre that
        // announces a new state, and the folder of the state's file. None or
        // empty: the rail is not shared.
        std::shared_ptr<DistributedNotificationCenter> notificationCenter{};
        std::filesystem::path ecosystemFolder{};
        // Opens an app by bundle identifier when a window-lock restore finds
        // it still behind; none: no such fallback.
        std::shared_ptr<Launcher> launcher{};
    };

    static constexpr std::chrono::seconds lockDuration{15};
    // How long after a step currentSnapshot() answers from the locked rail.
    static constexpr std::chrono::milliseconds fastLockedSnapshotAge{2500};
    static constexpr size_t maxProbeWidth = RailWindowEnumerator::maxProbeWidth;

    // Rail-driven activations, so that the activations they cause are not
    // taken for the user's.
    struct ActivationRecord {
        uint64_t generation = 0;
        MonotonicTime lastRailActivation{};
        std::unordered_map<int32_t, MonotonicTime> recentPIDs{};
    };

    // Delays of the focus path and of the window-lock restore.
    static constexpr std::chrono::milliseconds escalationDelay{65};
    static constexpr std::chrono::milliseconds raiseAfterOpenDelay{45};
    static constexpr std::chrono::milliseconds offScreenRaiseDelays[2] = {std::chrono::milliseconds{160},
                                                                          std::chrono::milliseconds{500}};
    static constexpr std::chrono::milliseconds settleCheckDelay{280};
    static constexpr std::chrono::milliseconds openFallbackDelay{170};
    static constexpr std::chrono::milliseconds raiseAfterLaunchDelay{90};
    static constexpr std::chrono::milliseconds frontmostWriteTimeout{60};
    // A rail focus or restore owns the activations of the next moments.
    static constexpr std::chrono::milliseconds railActivationQuiet{2200};
    static constexpr std::chrono::milliseconds recentPIDQuiet{2500};
    static constexpr std::chrono::seconds recentSnapshotMaxAge{20};

    static std::shared_ptr<WindowRailEngine> make(Parts parts);

    // WindowRailEngineInterface.
    std::string addChangeListener(std::function<void()> callback) override;
    void removeChangeListener(const std::string& token) override;
    uint64_t currentFocusSequence() const override;
    void startContinuousTracking() override;
    void stepWindowAsync(int delta, std::function<void()> fallbackOnNil) override;
    uint64_t enqueueFocusWindow(const std::string& id, FocusCompletion onCompleted,
                                std::function<void()> onSettled) override;
    std::optional<OVRailWindowItem> captureFrontmostActiveWindow() override;
    void restoreFrontmostWindowIfDrifted(const OVRailWindowItem& target) override;
    bool closeWindow(const std::string& id) override;
    bool isCurrentLockedTargetVisiblyTopmost() override;
    RailWindowsWithLiveIDs enumerateRealRailWindowsWithCGIDs() override;
    std::vector<OVRailWindowItem> enumerateRealRailWindows() override;
    OVRailSnapshot currentSnapshot() override;
    OVRailSnapshot currentLockedSnapshotOrLive() override;
    uint64_t lightweightTopologyFingerprint() override;

    // A copy of the rail model as it stands (its lock, order and lock
    // duration), for checks from outside.
    OVLinearWindowRailState railModel() const;

    // The bounds of the active displays (at most 16) that are not empty, in
    // the server's order; the main display's alone when none is listed.
    std::vector<Rect> activeDisplayBounds() const;

    // The accessibility probes, matching and raising on the engine's services.
    const RailWindowProbes& probes() const { return probes_; }
    int32_t currentProcessID() const { return ownPid_; }

    const std::shared_ptr<SerialQueue>& focusQueue() const { return focusQueue_; }
    const std::shared_ptr<SerialQueue>& railQueue() const { return railQueue_; }
    const std::shared_ptr<SerialQueue>& ecosystemSyncQueue() const { return ecosystemSyncQueue_; }

    // The synchronous work of the focus worker: focuses the window (fast
    // paths on the locked rail and a recent unlocked order, else a full
    // enumeration), publishes the shared state, brings the app forward and
    // schedules the re-raises, the escalation and the settle checks.
    std::optional<OVRailWindowItem> focusWindow(std::string_view id, const std::function<bool()>& shouldAbort,
                                                std::function<void()> onSettled) override;
    std::optional<OVRailWindowItem> stepWindow(int64_t delta, const std::function<bool()>& shouldAbort) override;

    // Calls every change listener once, outside every lock.
    void notifyChangeListeners();
    // Writes the rail state to the shared file and announces it; waits for
    // the write when synchronously is set.
    void publishSharedRailState(bool synchronously, MonotonicTime now);
    // An app came to the front (the workspace's observer calls this).
    void noteExternalAppActivation(int32_t pid);
    // The shared file's path; empty when the rail is not shared.
    std::filesystem::path stateFilePath() const;
    // The sibling's payload in the shared file (see SharedRailStateFile).
    std::optional<OVSharedEcosystemWindowRailPayload> readSharedPayload() const;

  private:
    friend class WindowRailEnginePeer;

    WindowRailEngine(Parts parts, int32_t ownPid);

    MonotonicTime now() const;

    OVRailSnapshot stepBaseRail(std::optional<int32_t> frontPID, MonotonicTime now);
    int32_t frontPID() const;
    bool windowStillListed(int64_t windowNumber) const;
    // Unhides and activates the item's app and writes its accessibility
    // front-most flag, as a rail focus does.
    void activateLikeRailFocus(const OVRailWindowItem& item);
    // Runs `work` on the rail queue after `delay` while the engine lives and,
    // with a generation, while no newer rail focus happened.
    void afterOnRailQueue(std::chrono::nanoseconds delay, std::optional<uint64_t> generation,
                          std::function<void(WindowRailEngine&)> work);
    bool generationIs(uint64_t generation) const;
    void escalateStageManagerActivation(const OVRailWindowItem& target, std::optional<uint64_t> generation);
    void openBundleFallbackIfNeeded(const OVRailWindowItem& target);
    void markRailActivation(int32_t pid, MonotonicTime now);

    void scheduleEcosystemHydrate();
    void applyEcosystemPayload(const OVSharedEcosystemWindowRailPayload& payload, uint64_t generation);
    bool hasListeners() const;
    // A sibling steps through the rail right now: its fresh locked payload.
    bool siblingLockIsFresh(MonotonicTime now) const;
    void recordExternalActivation(int32_t pid, uint64_t generation);
    // The locked rail with its clamped cursor when the lock holds at `now`
    // and the last step is less than maxIdle ago (none: any age).
    std::optional<OVRailSnapshot> lockedRailIfFresh(MonotonicTime now,
                                                    std::optional<std::chrono::nanoseconds> maxIdle) const;

    Runtime& runtime_;
    const std::shared_ptr<WindowServer> windowServer_;
    const std::shared_ptr<Workspace> workspace_;
    const std::shared_ptr<Accessibility> accessibility_;
    const int32_t ownPid_;
    const std::shared_ptr<DistributedNotificationCenter> notificationCenter_;
    const std::filesystem::path ecosystemFolder_;
    const std::shared_ptr<Launcher> launcher_;
    const RailWindowProbes probes_;
    RailWindowEnumerator enumerator_;  // after probes_, which it asks
    const SharedRailStateFile sharedFile_;

    const std::shared_ptr<SerialQueue> focusQueue_;
    // Set once by make(): it holds the engine weakly.
    std::shared_ptr<RailFocusQueue> focusRequests_;
    const std::shared_ptr<SerialQueue> railQueue_;
    const std::shared_ptr<SerialQueue> ecosystemSyncQueue_;
    mutable std::mutex railStateLock_;
    OVLinearWindowRailState railState_{lockDuration};
    mutable std::mutex metaStateLock_;
    ActivationRecord activation_;
    RailChangeListeners listeners_;
    mutable std::mutex hydrateGenLock_;
    uint64_t hydrateGeneration_ = 0;
    mutable std::mutex pendingEcosystemHydrateLock_;
    bool pendingEcosystemHydrate_ = false;
    mutable std::mutex trackingStartedLock_;
    bool trackingStarted_ = false;
    std::optional<Workspace::ObserverToken> globalWorkspaceObserver_{};
    std::optional<DistributedNotificationCenter::ObserverToken> globalEcosystemObserver_{};
};

}  // namespace orvane
