#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/rail/OVRailWindowItem.h"
#include "host/api/AppCatalogInterface.h"
#include "host/api/WindowRailEngineInterface.h"
#include "host/workspace/RailPushPolicy.h"
#include "host/workspace/WorkspaceSessionPort.h"
#include "host/workspace/WorkspaceStreamPort.h"
#include "platform/runtime/TimerSource.h"

namespace orvane {

// A one-shot work item on the session's semantic queue, `delay` from now;
// none once the session is gone. `work` holds what it needs weakly.
std::shared_ptr<TimerSource> scheduleSemanticWorkItem(const std::weak_ptr<WorkspaceSessionPort>& session,
                                                      std::chrono::nanoseconds delay, std::function<void()> work);

// One session's window rail as its client mirrors it: the registration with
// the rail engine and the sync timer, the push decision (RailPushPolicy) and
// its sends, the icons that follow a push, and the client's focus and close
// requests. The session workspace owns it and forwards its rail calls.
//
// Threads: the push book sits under this object's own lock, never held while
// a component is called or the stream's record is read; the delayed pushes
// are one-shot timers on the session's semantic queue, touched only there;
// sends and icon steps run on the control queue.
class SessionWindowRail : public std::enable_shared_from_this<SessionWindowRail> {
    struct Passkey {};

  public:
    struct Parts {
        std::shared_ptr<WindowRailEngineInterface> windowRail;
        // The icons that follow a push.
        std::shared_ptr<AppCatalogInterface> appCatalog;
        // Forced focus probes after a focus or close request, at the pointer.
        std::function<void(std::chrono::milliseconds fast, std::chrono::milliseconds settle)> requestFocusProbes;
    };

    static std::shared_ptr<SessionWindowRail> create(std::weak_ptr<WorkspaceSessionPort> session,
                                                     std::shared_ptr<WorkspaceStreamPort> stream, Parts parts);
    SessionWindowRail(Passkey, std::weak_ptr<WorkspaceSessionPort> session, std::shared_ptr<WorkspaceStreamPort> stream,
                      Parts parts);

    // The client mirrors the rail: listen to the engine, tick the sync timer.
    void ensureListener();
    void schedulePush(bool preferLockedSnapshot, bool force);
    // The rail again after `delay`, replacing any delayed push still waiting.
    void scheduleDelayedPush(std::chrono::milliseconds delay, bool force);
    // The decision on one rail snapshot, and its sends; any thread.
    void push(const OVRailSnapshot& snapshot, bool force);
    void focusItem(const std::string& id);
    void closeItem(const std::string& id);
    // Stops listening and ticking; sends still queued are dropped.
    void resetAtClose();

  private:
    struct IconTask;
    std::shared_ptr<WorkspaceSessionPort> liveSession() const;
    std::weak_ptr<SessionWindowRail> weakSelf() { return weak_from_this(); }
    // Live, a rail client, and not streaming the isolated seat.
    bool pushesAllowed();
    void startSyncTimer();
    void syncTick();
    // On the control queue: the snapshot, unless a newer push was accepted.
    void sendSnapshot(uint64_t generation, const OVRailSnapshot& snapshot);
    // On the semantic queue: the live rail again once a locked one expired.
    void scheduleLockExpiryPush(bool locked);
    void fetchIcons(const std::shared_ptr<IconTask>& task);
    void fetchNextIcon(const std::shared_ptr<IconTask>& task);
    void takeIcon(const std::shared_ptr<IconTask>& task, const std::string& bundleID, std::optional<Bytes> png);
    void finishIconBatch(const std::shared_ptr<IconTask>& task);
    void endIconTask(const IconTask& task);
    // On the control queue: the last accepted snapshot with these icons.
    void sendIcons(const std::map<std::string, Bytes>& icons, const OVRailSnapshot& fallback);
    void handleEngineChange();
    void handleFocusCompleted(const std::optional<OVRailWindowItem>& item,
                              const std::optional<OVRailSnapshot>& snapshot);
    void handleFocusSettled();

    const std::weak_ptr<WorkspaceSessionPort> session_;
    const std::shared_ptr<WorkspaceStreamPort> stream_;
    const Parts parts_;

    // Under lock_. The push book (generation, signature, last snapshot,
    // icons) is what RailPushPolicy decides over.
    mutable std::mutex lock_;
    struct State : RailPushBook {
        bool clientSupportsWindowRail = false;
        std::optional<std::string> listenerToken{};
        std::shared_ptr<TimerSource> syncTimer{};
        uint64_t syncTickCounter = 0;
        uint64_t lastTopologyFingerprint = 0;
    } state_;

    // On the semantic queue only.
    std::shared_ptr<TimerSource> pendingPush_{};
    std::shared_ptr<TimerSource> pendingLockExpiryPush_{};
};

}  // namespace orvane
