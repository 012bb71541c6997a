// The client's picture of the window rail: registration with the rail
// engine, the sync timer, the push decision and its sends, the icons that
// follow a push, and the client's focus and close requests.
#include <algorithm>
#include <utility>

#include "host/workspace/SessionWorkspace.h"

namespace orvane {

using RailTuning = RailPushPolicy::Tuning;

// One icon fetch: the requests of one accepted push, taken in batches, and
// what the current batch has found so far.
struct SessionWorkspace::RailIconTask {
    std::vector<RailIconRequest> requests;
    OVRailSnapshot snapshot;
    size_t batchSize = 0;
    size_t next = 0;      // the next request to look at
    size_t batchEnd = 0;  // one past the current batch's last request
    std::map<std::string, Bytes> icons{};
    std::vector<std::string> failed{};
};

bool SessionWorkspace::railPushesAllowed() {
    const bool streamable = stream_->withState(
        [](WorkspaceStateView& view) { return view.isLive() && view.activeConfig.mode != CaptureMode::isolatedSeat; });
    if (!streamable) return false;
    std::lock_guard guard(lock_);
    return rail_.clientSupportsWindowRail;
}

// --- Registration and the sync timer.

void SessionWorkspace::ensureWindowRailListener() {
    auto session = session_.lock();
    if (!session) return;
    bool startTimer = false;
    bool needsListener = false;
    {
        std::lock_guard guard(lock_);
        startTimer = !rail_.clientSupportsWindowRail || !rail_.syncTimer;
        rail_.clientSupportsWindowRail = true;
        needsListener = !rail_.listenerToken;
    }
    if (needsListener) {
        auto token = parts_.windowRail->addChangeListener([weak = weakSelf()] {
            if (auto self = weak.lock()) self->handleRailEngineChange();
        });
        const bool closed = stream_->withState([](WorkspaceStateView& view) { return view.isClosed; });
        bool keep = false;
        {
            std::lock_guard guard(lock_);
            // A close in between cleared the flag: the token must not
            // outlive it.
            keep = !closed && rail_.clientSupportsWindowRail && !rail_.listenerToken;
            if (keep) rail_.listenerToken = token;
        }
        if (!keep) parts_.windowRail->removeChangeListener(token);
    }
    if (startTimer) startRailSyncTimer();
}

void SessionWorkspace::startRailSyncTimer() {
    auto session = session_.lock();
    if (!session) return;
    std::shared_ptr<TimerSource> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(rail_.syncTimer, nullptr);
    }
    if (previous) previous->cancel();

    auto timer = session->runtime().makeTimer(session->semanticQueue());
    timer->setHandler([weak = weakSelf()] {
        if (auto self = weak.lock()) self->railSyncTick();
    });
    timer->schedule(RailTuning::syncInterval, RailTuning::syncInterval, RailTuning::syncLeeway);

    const bool live = session->isLive();
    std::shared_ptr<TimerSource> dropped = timer;
    {
        std::lock_guard guard(lock_);
        if (live && rail_.clientSupportsWindowRail) dropped = std::exchange(rail_.syncTimer, timer);
    }
    if (dropped) dropped->cancel();
}

void SessionWorkspace::railSyncTick() {
    auto session = liveSession();
    if (!session || !railPushesAllowed()) return;
    const uint64_t fingerprint = parts_.windowRail->lightweightTopologyFingerprint();
    uint64_t previous = 0;
    uint64_t counter = 0;
    {
        std::lock_guard guard(lock_);
        counter = ++rail_.syncTickCounter;
        previous = std::exchange(rail_.lastTopologyFingerprint, fingerprint);
    }
    if (RailPushPolicy::tickAsksPush(previous, fingerprint, counter)) scheduleWindowRailPush(false, false);
}

// --- Pushes.

void SessionWorkspace::scheduleWindowRailPush(bool preferLockedSnapshot, bool force) {
    auto session = liveSession();
    if (!session || !railPushesAllowed()) return;
    session->semanticQueue()->async([weak = weakSelf(), preferLockedSnapshot, force] {
        auto self = weak.lock();
        if (!self || !self->liveSession()) return;
        auto& rail = *self->parts_.windowRail;
        const uint64_t before = rail.currentFocusSequence();
        auto snapshot = preferLockedSnapshot ? rail.currentLockedSnapshotOrLive() : rail.currentSnapshot();
        // A focus request came in while the rail was read: its completion
        // pushes the newer rail, this one would only flicker.
        if (rail.currentFocusSequence() != before) return;
        self->pushWindowRail(snapshot, force);
    });
}

void SessionWorkspace::scheduleDelayedWindowRailPush(std::chrono::milliseconds delay, bool force) {
    auto session = liveSession();
    if (!session) return;
    {
        std::lock_guard guard(lock_);
        if (!rail_.clientSupportsWindowRail) return;
    }
    session->semanticQueue()->async([weak = weakSelf(), delay, force] {
        auto self = weak.lock();
        if (!self) return;
        if (auto pending = std::exchange(self->semantic_.pendingRailPush, nullptr)) pending->cancel();
        self->semantic_.pendingRailPush = self->scheduleWorkItem(
            delay, [force](SessionWorkspace& workspace) { workspace.scheduleWindowRailPush(false, force); });
    });
}

void SessionWorkspace::pushWindowRail(const OVRailSnapshot& snapshot, bool force) {
    auto session = liveSession();
    if (!session || !railPushesAllowed()) return;
    const double now = session->runtime().clock().uptimeSeconds();
    const auto signature = RailPushPolicy::signature(snapshot);
    RailPushDecision decision;
    {
        std::lock_guard guard(lock_);
        decision = RailPushPolicy::decide(rail_, snapshot, signature, now, force);
    }
    if (!decision.shouldSend) return;
    session->semanticQueue()->async([weak = weakSelf(), locked = snapshot.locked] {
        if (auto self = weak.lock()) self->scheduleLockExpiryRailPush(locked);
    });
    session->controlQueue()->async([weak = weakSelf(), generation = decision.generation, snapshot] {
        if (auto self = weak.lock()) self->sendWindowRailSnapshot(generation, snapshot);
    });
    if (decision.iconRequests.empty()) return;
    // The icon task starts behind the send, off whatever queue decided.
    auto task = std::make_shared<RailIconTask>(RailIconTask{
        .requests = std::move(decision.iconRequests),
        .snapshot = snapshot,
    });
    session->controlQueue()->async([weak = weakSelf(), task] {
        if (auto self = weak.lock()) self->fetchRailIcons(task);
    });
}

void SessionWorkspace::sendWindowRailSnapshot(uint64_t generation, const OVRailSnapshot& snapshot) {
    auto session = liveSession();
    if (!session) return;
    {
        std::lock_guard guard(lock_);
        if (rail_.pushGeneration != generation) return;
    }
    session->sendControlImmediately(ControlMessage::WindowRailSnapshot{RailPushPolicy::wireSnapshot(snapshot)});
}

void SessionWorkspace::scheduleLockExpiryRailPush(bool locked) {
    if (auto pending = std::exchange(semantic_.pendingLockExpiryRailPush, nullptr)) pending->cancel();
    if (!locked || !liveSession()) return;
    semantic_.pendingLockExpiryRailPush =
        scheduleWorkItem(RailTuning::lockExpiryRepush,
                         [](SessionWorkspace& workspace) { workspace.scheduleWindowRailPush(false, true); });
}

// --- Icons. The task's steps run on the control queue and the catalog draws
// on its own; the pause between batches is a delayed task, so no queue ever
// waits for a drawing.

void SessionWorkspace::fetchRailIcons(const std::shared_ptr<RailIconTask>& task) {
    auto session = session_.lock();
    if (!session || !session->isLive()) return endRailIconTask(*task);
    if (task->batchSize == 0) {
        task->batchSize =
            session->carriesControlOverSingleUdp() ? RailTuning::singleUdpIconBatch : task->requests.size();
    }
    task->batchEnd = std::min(task->requests.size(), task->next + task->batchSize);
    fetchNextRailIcon(task);
}

void SessionWorkspace::fetchNextRailIcon(const std::shared_ptr<RailIconTask>& task) {
    while (task->next < task->batchEnd) {
        const auto request = task->requests[task->next++];
        {
            std::lock_guard guard(lock_);
            if (rail_.sentIconBundleIDs.contains(request.bundleID)) continue;
        }
        parts_.appCatalog->cachedIconPNG(request.bundleID, request.pid,
                                         [weak = weakSelf(), task, bundleID = request.bundleID](auto png) {
                                             if (auto self = weak.lock())
                                                 self->takeRailIcon(task, bundleID, std::move(png));
                                         });
        return;
    }
    finishRailIconBatch(task);
}

void SessionWorkspace::takeRailIcon(const std::shared_ptr<RailIconTask>& task, const std::string& bundleID,
                                    std::optional<Bytes> png) {
    auto session = session_.lock();
    if (!session) return;
    // Back from the catalog's queue onto the task's.
    session->controlQueue()->async([weak = weakSelf(), task, bundleID, png = std::move(png)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        if (png && !png->empty()) {
            task->icons[bundleID] = std::move(*png);
        } else {
            task->failed.push_back(bundleID);
        }
        self->fetchNextRailIcon(task);
    });
}

void SessionWorkspace::finishRailIconBatch(const std::shared_ptr<RailIconTask>& task) {
    auto session = session_.lock();
    if (!session) return;
    if (!session->isLive()) return endRailIconTask(*task);
    const double retryAt = session->runtime().clock().uptimeSeconds() + RailTuning::failedIconRetrySeconds;
    {
        std::lock_guard guard(lock_);
        for (const auto& [bundleID, png] : task->icons) {
            rail_.sentIconBundleIDs.insert(bundleID);
            rail_.failedIconUntil.erase(bundleID);
        }
        for (const auto& bundleID : task->failed) rail_.failedIconUntil[bundleID] = retryAt;
    }
    if (!task->icons.empty()) {
        session->controlQueue()->async(
            [weak = weakSelf(), icons = std::exchange(task->icons, {}), snapshot = task->snapshot] {
                if (auto self = weak.lock()) self->sendWindowRailIcons(icons, snapshot);
            });
    }
    task->failed.clear();
    if (task->next >= task->requests.size()) return endRailIconTask(*task);
    session->controlQueue()->asyncAfter(RailTuning::iconBatchPause, [weak = weakSelf(), task] {
        if (auto self = weak.lock()) self->fetchRailIcons(task);
    });
}

void SessionWorkspace::endRailIconTask(const RailIconTask& task) {
    std::lock_guard guard(lock_);
    for (const auto& request : task.requests) rail_.inFlightIconBundleIDs.erase(request.bundleID);
}

void SessionWorkspace::sendWindowRailIcons(const std::map<std::string, Bytes>& icons, const OVRailSnapshot& fallback) {
    auto session = liveSession();
    if (!session) return;
    OVRailSnapshot snapshot;
    {
        std::lock_guard guard(lock_);
        snapshot = rail_.lastPushedSnapshot.value_or(fallback);
        // An app that left the rail meanwhile does not get its icon now: it
        // is asked for again when it comes back, or the client would never
        // see it.
        for (const auto& [bundleID, png] : icons) {
            if (!std::ranges::any_of(snapshot.items, [&](const auto& item) { return item.bundleID == bundleID; })) {
                rail_.sentIconBundleIDs.erase(bundleID);
            }
        }
    }
    // No generation check: the follow-up always shows the latest accepted
    // rail, now with these icons.
    session->sendControlImmediately(ControlMessage::WindowRailSnapshot{RailPushPolicy::wireSnapshot(snapshot, icons)});
}

// --- Engine callbacks and the client's requests.

void SessionWorkspace::handleRailEngineChange() {
    auto session = liveSession();
    if (!session) return;
    auto snapshot = parts_.windowRail->currentLockedSnapshotOrLive();
    if (snapshot.locked) {
        const double now = session->runtime().clock().uptimeSeconds();
        stream_->withState([now](WorkspaceStateView& view) { view.lastRailFocusUptime = now; });
    }
    pushWindowRail(snapshot, true);
}

void SessionWorkspace::focusWindowRailItem(const std::string& id) {
    if (!liveSession()) return;
    parts_.windowRail->enqueueFocusWindow(
        id,
        [weak = weakSelf()](std::optional<OVRailWindowItem> item, std::optional<OVRailSnapshot> snapshot) {
            if (auto self = weak.lock()) self->handleRailFocusCompleted(item, snapshot);
        },
        [weak = weakSelf()] {
            if (auto self = weak.lock()) self->handleRailFocusSettled();
        });
}

void SessionWorkspace::handleRailFocusCompleted(const std::optional<OVRailWindowItem>& item,
                                                const std::optional<OVRailSnapshot>& snapshot) {
    if (!liveSession() || !item || !snapshot) return;
    pushWindowRail(*snapshot, true);
    if (liveSession()) requestFocusProbes(true, std::nullopt, RailTuning::focusFastProbe, RailTuning::focusSettleProbe);
}

void SessionWorkspace::handleRailFocusSettled() {
    if (!liveSession()) return;
    // A locked rail whose target is on top is what the user sees: show that
    // one as it is; otherwise the live rail, forced.
    const bool topmost = parts_.windowRail->isCurrentLockedTargetVisiblyTopmost();
    scheduleWindowRailPush(topmost, !topmost);
    stream_->reencodeLastFrameAsKeyframe();
}

void SessionWorkspace::closeWindowRailItem(const std::string& id) {
    if (!liveSession()) return;
    // A failed close leaves the window in the rail; the pushes show that.
    (void)parts_.windowRail->closeWindow(id);
    scheduleWindowRailPush(false, true);
    scheduleDelayedWindowRailPush(RailTuning::closeFollowUpPush, true);
    if (liveSession()) requestFocusProbes(true, std::nullopt, RailTuning::closeFastProbe, RailTuning::closeSettleProbe);
}

}  // namespace orvane
