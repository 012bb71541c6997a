#include "host/workspace/SessionWindowRail.h"

#include <algorithm>
#include <utility>

#include "core/common/Check.h"

namespace orvane {

using RailTuning = RailPushPolicy::Tuning;

// One icon fetch: the requests of one accepted push, taken in batches, and
// what the current batch has found so far.
std::shared_ptr<TimerSource> scheduleSemanticWorkItem(const std::weak_ptr<WorkspaceSessionPort>& weakSession,
                                                      std::chrono::nanoseconds delay, std::function<void()> work) {
    auto session = weakSession.lock();
    if (!session) return nullptr;
    auto timer = session->runtime().makeTimer(session->semanticQueue());
    timer->setHandler(std::move(work));
    timer->schedule(delay);
    return timer;
}

struct SessionWindowRail::IconTask {
    std::vector<RailIconRequest> requests;
    OVRailSnapshot snapshot;
    size_t batchSize = 0;
    size_t next = 0;      // the next request to look at
    size_t batchEnd = 0;  // one past the current batch's last request
    std::map<std::string, Bytes> icons{};
    std::vector<std::string> failed{};
};

std::shared_ptr<SessionWindowRail> SessionWindowRail::create(std::weak_ptr<WorkspaceSessionPort> session,
                                                             std::shared_ptr<WorkspaceStreamPort> stream, Parts parts) {
    return std::make_shared<SessionWindowRail>(Passkey{}, std::move(session), std::move(stream), std::move(parts));
}

SessionWindowRail::SessionWindowRail(Passkey, std::weak_ptr<WorkspaceSessionPort> session,
                                     std::shared_ptr<WorkspaceStreamPort> stream, Parts parts)
    : session_(std::move(session)), stream_(std::move(stream)), parts_(std::move(parts)) {
    ORVANE_CHECK(stream_ && parts_.windowRail && parts_.appCatalog && parts_.requestFocusProbes);
}

std::shared_ptr<WorkspaceSessionPort> SessionWindowRail::liveSession() const {
    auto session = session_.lock();
    return session && session->isLive() ? session : nullptr;
}

void SessionWindowRail::resetAtClose() {
    std::optional<std::string> token;
    std::shared_ptr<TimerSource> syncTimer;
    {
        std::lock_guard guard(lock_);
        token = std::exchange(state_.listenerToken, std::nullopt);
        syncTimer = std::exchange(state_.syncTimer, nullptr);
        state_.clientSupportsWindowRail = false;
        // Sends still queued find a newer generation and are dropped.
        ++state_.pushGeneration;
        state_.lastPushedSignature.clear();
        state_.lastPushedSnapshot.reset();
        state_.sentIconBundleIDs.clear();
        state_.inFlightIconBundleIDs.clear();
        state_.failedIconUntil.clear();
        state_.lastTopologyFingerprint = 0;
        state_.syncTickCounter = 0;
    }
    if (syncTimer) syncTimer->cancel();
    if (token) parts_.windowRail->removeChangeListener(*token);
    auto session = session_.lock();
    if (!session) return;
    session->semanticQueue()->async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        for (auto* item : {&self->pendingPush_, &self->pendingLockExpiryPush_}) {
            if (auto timer = std::exchange(*item, nullptr)) timer->cancel();
        }
    });
}

bool SessionWindowRail::pushesAllowed() {
    const bool streamable = stream_->withState(
        [](WorkspaceStateView& view) { return view.isLive() && view.activeConfig.mode != CaptureMode::isolatedSeat; });
    if (!streamable) return false;
    std::lock_guard guard(lock_);
    return state_.clientSupportsWindowRail;
}

// --- Registration and the sync timer.

void SessionWindowRail::ensureListener() {
    auto session = session_.lock();
    if (!session) return;
    bool startTimer = false;
    bool needsListener = false;
    {
        std::lock_guard guard(lock_);
        startTimer = !state_.clientSupportsWindowRail || !state_.syncTimer;
        state_.clientSupportsWindowRail = true;
        needsListener = !state_.listenerToken;
    }
    if (needsListener) {
        auto token = parts_.windowRail->addChangeListener([weak = weakSelf()] {
            if (auto self = weak.lock()) self->handleEngineChange();
        });
        const bool closed = stream_->withState([](WorkspaceStateView& view) { return view.isClosed; });
        bool keep = false;
        {
            std::lock_guard guard(lock_);
            // A close in between cleared the flag: the token must not
            // outlive it.
            keep = !closed && state_.clientSupportsWindowRail && !state_.listenerToken;
            if (keep) state_.listenerToken = token;
        }
        if (!keep) parts_.windowRail->removeChangeListener(token);
    }
    if (startTimer) startSyncTimer();
}

void SessionWindowRail::startSyncTimer() {
    auto session = session_.lock();
    if (!session) return;
    std::shared_ptr<TimerSource> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(state_.syncTimer, nullptr);
    }
    if (previous) previous->cancel();

    auto timer = session->runtime().makeTimer(session->semanticQueue());
    timer->setHandler([weak = weakSelf()] {
        if (auto self = weak.lock()) self->syncTick();
    });
    timer->schedule(RailTuning::syncInterval, RailTuning::syncInterval, RailTuning::syncLeeway);

    const bool live = session->isLive();
    std::shared_ptr<TimerSource> dropped = timer;
    {
        std::lock_guard guard(lock_);
        if (live && state_.clientSupportsWindowRail) dropped = std::exchange(state_.syncTimer, timer);
    }
    if (dropped) dropped->cancel();
}

void SessionWindowRail::syncTick() {
    auto session = liveSession();
    if (!session || !pushesAllowed()) return;
    const uint64_t fingerprint = parts_.windowRail->lightweightTopologyFingerprint();
    uint64_t previous = 0;
    uint64_t counter = 0;
    {
        std::lock_guard guard(lock_);
        counter = ++state_.syncTickCounter;
        previous = std::exchange(state_.lastTopologyFingerprint, fingerprint);
    }
    if (RailPushPolicy::tickAsksPush(previous, fingerprint, counter)) schedulePush(false, false);
}

// --- Pushes.

void SessionWindowRail::schedulePush(bool preferLockedSnapshot, bool force) {
    auto session = liveSession();
    if (!session || !pushesAllowed()) return;
    session->semanticQueue()->async([weak = weakSelf(), preferLockedSnapshot, force] {
        auto self = weak.lock();
        if (!self || !self->liveSession()) return;
        auto& rail = *self->parts_.windowRail;
        const uint64_t before = rail.currentFocusSequence();
        auto snapshot = preferLockedSnapshot ? rail.currentLockedSnapshotOrLive() : rail.currentSnapshot();
        // A focus request came in while the rail was read: its completion
        // pushes the newer rail, this one would only flicker.
        if (rail.currentFocusSequence() != before) return;
        self->push(snapshot, force);
    });
}

void SessionWindowRail::scheduleDelayedPush(std::chrono::milliseconds delay, bool force) {
    auto session = liveSession();
    if (!session) return;
    {
        std::lock_guard guard(lock_);
        if (!state_.clientSupportsWindowRail) return;
    }
    session->semanticQueue()->async([weak = weakSelf(), delay, force] {
        auto self = weak.lock();
        if (!self) return;
        if (auto pending = std::exchange(self->pendingPush_, nullptr)) pending->cancel();
        self->pendingPush_ = scheduleSemanticWorkItem(self->session_, delay, [weak, force] {
            if (auto rail = weak.lock()) rail->schedulePush(false, force);
        });
    });
}

void SessionWindowRail::push(const OVRailSnapshot& snapshot, bool force) {
    auto session = liveSession();
    if (!session || !pushesAllowed()) return;
    const double now = session->runtime().clock().uptimeSeconds();
    const auto signature = RailPushPolicy::signature(snapshot);
    RailPushDecision decision;
    {
        std::lock_guard guard(lock_);
        decision = RailPushPolicy::decide(state_, snapshot, signature, now, force);
    }
    if (!decision.shouldSend) return;
    session->semanticQueue()->async([weak = weakSelf(), locked = snapshot.locked] {
        if (auto self = weak.lock()) self->scheduleLockExpiryPush(locked);
    });
    session->controlQueue()->async([weak = weakSelf(), generation = decision.generation, snapshot] {
        if (auto self = weak.lock()) self->sendSnapshot(generation, snapshot);
    });
    if (decision.iconRequests.empty()) return;
    // The icon task starts behind the send, off whatever queue decided.
    auto task = std::make_shared<IconTask>(IconTask{
        .requests = std::move(decision.iconRequests),
        .snapshot = snapshot,
    });
    session->controlQueue()->async([weak = weakSelf(), task] {
        if (auto self = weak.lock()) self->fetchIcons(task);
    });
}

void SessionWindowRail::sendSnapshot(uint64_t generation, const OVRailSnapshot& snapshot) {
    auto session = liveSession();
    if (!session) return;
    {
        std::lock_guard guard(lock_);
        if (state_.pushGeneration != generation) return;
    }
    session->sendControlImmediately(ControlMessage::WindowRailSnapshot{RailPushPolicy::wireSnapshot(snapshot)});
}

void SessionWindowRail::scheduleLockExpiryPush(bool locked) {
    if (auto pending = std::exchange(pendingLockExpiryPush_, nullptr)) pending->cancel();
    if (!locked || !liveSession()) return;
    pendingLockExpiryPush_ = scheduleSemanticWorkItem(session_, RailTuning::lockExpiryRepush, [weak = weakSelf()] {
        if (auto rail = weak.lock()) rail->schedulePush(false, true);
    });
}

// --- Icons. The task's steps run on the control queue and the catalog draws
// on its own; the pause between batches is a delayed task, so no queue ever
// waits for a drawing.

void SessionWindowRail::fetchIcons(const std::shared_ptr<IconTask>& task) {
    auto session = session_.lock();
    if (!session || !session->isLive()) return endIconTask(*task);
    if (task->batchSize == 0) {
        task->batchSize =
            session->carriesControlOverSingleUdp() ? RailTuning::singleUdpIconBatch : task->requests.size();
    }
    task->batchEnd = std::min(task->requests.size(), task->next + task->batchSize);
    fetchNextIcon(task);
}

void SessionWindowRail::fetchNextIcon(const std::shared_ptr<IconTask>& task) {
    while (task->next < task->batchEnd) {
        const auto request = task->requests[task->next++];
        {
            std::lock_guard guard(lock_);
            if (state_.sentIconBundleIDs.contains(request.bundleID)) continue;
        }
        parts_.appCatalog->cachedIconPNG(request.bundleID, request.pid,
                                         [weak = weakSelf(), task, bundleID = request.bundleID](auto png) {
                                             if (auto self = weak.lock())
                                                 self->takeIcon(task, bundleID, std::move(png));
                                         });
        return;
    }
    finishIconBatch(task);
}

void SessionWindowRail::takeIcon(const std::shared_ptr<IconTask>& task, const std::string& bundleID,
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
        self->fetchNextIcon(task);
    });
}

void SessionWindowRail::finishIconBatch(const std::shared_ptr<IconTask>& task) {
    auto session = session_.lock();
    if (!session) return;
    if (!session->isLive()) return endIconTask(*task);
    const double retryAt = session->runtime().clock().uptimeSeconds() + RailTuning::failedIconRetrySeconds;
    {
        std::lock_guard guard(lock_);
        for (const auto& [bundleID, png] : task->icons) {
            state_.sentIconBundleIDs.insert(bundleID);
            state_.failedIconUntil.erase(bundleID);
        }
        for (const auto& bundleID : task->failed) state_.failedIconUntil[bundleID] = retryAt;
    }
    if (!task->icons.empty()) {
        session->controlQueue()->async(
            [weak = weakSelf(), icons = std::exchange(task->icons, {}), snapshot = task->snapshot] {
                if (auto self = weak.lock()) self->sendIcons(icons, snapshot);
            });
    }
    task->failed.clear();
    if (task->next >= task->requests.size()) return endIconTask(*task);
    session->controlQueue()->asyncAfter(RailTuning::iconBatchPause, [weak = weakSelf(), task] {
        if (auto self = weak.lock()) self->fetchIcons(task);
    });
}

void SessionWindowRail::endIconTask(const IconTask& task) {
    std::lock_guard guard(lock_);
    for (const auto& request : task.requests) state_.inFlightIconBundleIDs.erase(request.bundleID);
}

void SessionWindowRail::sendIcons(const std::map<std::string, Bytes>& icons, const OVRailSnapshot& fallback) {
    auto session = liveSession();
    if (!session) return;
    OVRailSnapshot snapshot;
    {
        std::lock_guard guard(lock_);
        snapshot = state_.lastPushedSnapshot.value_or(fallback);
        // An app that left the rail meanwhile does not get its icon now: it
        // is asked for again when it comes back, or the client would never
        // see it.
        for (const auto& [bundleID, png] : icons) {
            if (!std::ranges::any_of(snapshot.items, [&](const auto& item) { return item.bundleID == bundleID; })) {
                state_.sentIconBundleIDs.erase(bundleID);
            }
        }
    }
    // No generation check: the follow-up always shows the latest accepted
    // rail, now with these icons.
    session->sendControlImmediately(ControlMessage::WindowRailSnapshot{RailPushPolicy::wireSnapshot(snapshot, icons)});
}

// --- Engine callbacks and the client's requests.

void SessionWindowRail::handleEngineChange() {
    auto session = liveSession();
    if (!session) return;
    auto snapshot = parts_.windowRail->currentLockedSnapshotOrLive();
    if (snapshot.locked) {
        const double now = session->runtime().clock().uptimeSeconds();
        stream_->withState([now](WorkspaceStateView& view) { view.lastRailFocusUptime = now; });
    }
    push(snapshot, true);
}

void SessionWindowRail::focusItem(const std::string& id) {
    if (!liveSession()) return;
    parts_.windowRail->enqueueFocusWindow(
        id,
        [weak = weakSelf()](std::optional<OVRailWindowItem> item, std::optional<OVRailSnapshot> snapshot) {
            if (auto self = weak.lock()) self->handleFocusCompleted(item, snapshot);
        },
        [weak = weakSelf()] {
            if (auto self = weak.lock()) self->handleFocusSettled();
        });
}

void SessionWindowRail::handleFocusCompleted(const std::optional<OVRailWindowItem>& item,
                                             const std::optional<OVRailSnapshot>& snapshot) {
    if (!liveSession() || !item || !snapshot) return;
    push(*snapshot, true);
    if (liveSession()) parts_.requestFocusProbes(RailTuning::focusFastProbe, RailTuning::focusSettleProbe);
}

void SessionWindowRail::handleFocusSettled() {
    if (!liveSession()) return;
    // A locked rail whose target is on top is what the user sees: show that
    // one as it is; otherwise the live rail, forced.
    const bool topmost = parts_.windowRail->isCurrentLockedTargetVisiblyTopmost();
    schedulePush(topmost, !topmost);
    stream_->reencodeLastFrameAsKeyframe();
}

void SessionWindowRail::closeItem(const std::string& id) {
    if (!liveSession()) return;
    // A failed close leaves the window in the rail; the pushes show that.
    (void)parts_.windowRail->closeWindow(id);
    schedulePush(false, true);
    scheduleDelayedPush(RailTuning::closeFollowUpPush, true);
    if (liveSession()) parts_.requestFocusProbes(RailTuning::closeFastProbe, RailTuning::closeSettleProbe);
}

}  // namespace orvane
