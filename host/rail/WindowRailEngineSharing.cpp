// The rail shared with the sibling apps of the same user (one state file and
// a notification), the change listeners, and the activations the rail learns
// from the workspace.
#include "host/rail/RailWindowRules.h"
#include "host/rail/WindowRailEngine.h"

namespace orvane {

namespace {

using Payload = OVSharedEcosystemWindowRailPayload;

}  // namespace

std::filesystem::path WindowRailEngine::stateFilePath() const { return sharedFile_.path(); }

std::optional<Payload> WindowRailEngine::readSharedPayload() const { return sharedFile_.read(); }

std::string WindowRailEngine::addChangeListener(std::function<void()> callback) {
    std::string token = listeners_.add(std::move(callback));
    bool pending = false;
    {
        std::lock_guard guard(pendingEcosystemHydrateLock_);
        pending = std::exchange(pendingEcosystemHydrate_, false);
    }
    if (pending) scheduleEcosystemHydrate();
    return token;
}

void WindowRailEngine::removeChangeListener(const std::string& token) { listeners_.remove(token); }

bool WindowRailEngine::hasListeners() const { return !listeners_.empty(); }

void WindowRailEngine::notifyChangeListeners() { listeners_.notify(); }

void WindowRailEngine::startContinuousTracking() {
    {
        std::lock_guard guard(trackingStartedLock_);
        if (trackingStarted_) return;
        trackingStarted_ = true;
    }
    {
        std::lock_guard guard(pendingEcosystemHydrateLock_);
        pendingEcosystemHydrate_ = true;
    }
    const std::weak_ptr<WindowRailEngine> weak = weak_from_this();
    std::optional<DistributedNotificationCenter::ObserverToken> ecosystemToken;
    if (notificationCenter_ && !ecosystemFolder_.empty()) {
        const int32_t ownSender = notificationCenter_->processId();
        ecosystemToken = notificationCenter_->addObserver(
            std::string(Payload::notificationName), [weak, ownSender](const DistributedNotification& notification) {
                // The sender is the one the transport vouches for.
                if (notification.senderPid == ownSender) return;
                if (const auto engine = weak.lock()) engine->scheduleEcosystemHydrate();
            });
    }
    const auto workspaceToken = workspace_->addObserver([weak](WorkspaceNotification notification, int32_t pid) {
        if (notification != WorkspaceNotification::didActivateApplication) return;
        if (const auto engine = weak.lock()) engine->noteExternalAppActivation(pid);
    });
    std::lock_guard guard(trackingStartedLock_);
    globalEcosystemObserver_ = ecosystemToken;
    globalWorkspaceObserver_ = workspaceToken;
}

void WindowRailEngine::publishSharedRailState(bool synchronously, MonotonicTime now) {
    Payload payload;
    {
        std::lock_guard guard(railStateLock_);
        payload = railState_.exportSharedPayload(ownPid_, now);
    }
    if (stateFilePath().empty()) return;
    if (!synchronously) {
        ecosystemSyncQueue_->async([weak = weak_from_this(), payload = std::move(payload)] {
            if (const auto engine = weak.lock()) engine->sharedFile_.write(payload);
        });
        return;
    }
    // sync() runs inline when already on the queue.
    ecosystemSyncQueue_->sync([&] { sharedFile_.write(payload); });
}

void WindowRailEngine::scheduleEcosystemHydrate() {
    if (!hasListeners()) {
        std::lock_guard guard(pendingEcosystemHydrateLock_);
        pendingEcosystemHydrate_ = true;
        return;
    }
    uint64_t gen = 0;
    {
        std::lock_guard guard(hydrateGenLock_);
        gen = ++hydrateGeneration_;
    }
    const auto current = [gen](const WindowRailEngine& engine) {
        std::lock_guard guard(engine.hydrateGenLock_);
        return engine.hydrateGeneration_ == gen;
    };
    ecosystemSyncQueue_->async([weak = weak_from_this(), gen, current] {
        const auto engine = weak.lock();
        if (!engine || !current(*engine)) return;
        auto payload = engine->readSharedPayload();
        if (!payload || payload->senderPID == engine->ownPid_) return;
        engine->railQueue_->async([weak, gen, current, payload = std::move(*payload)] {
            const auto again = weak.lock();
            if (!again || !current(*again)) return;
            again->applyEcosystemPayload(payload, gen);
        });
    });
}

void WindowRailEngine::applyEcosystemPayload(const Payload& payload, uint64_t generation) {
    if (!hasListeners()) {
        std::lock_guard guard(pendingEcosystemHydrateLock_);
        pendingEcosystemHydrate_ = true;
        return;
    }
    const MonotonicTime now = this->now();
    const auto live = enumerateRealRailWindowsWithCGIDs();
    {
        std::lock_guard guard(hydrateGenLock_);
        if (hydrateGeneration_ != generation) return;
    }
    bool applied = false;
    {
        std::lock_guard guard(railStateLock_);
        applied = railState_.applySharedPayload(payload, live.items, now);
    }
    if (!applied) return;
    const MonotonicTime stepAt = payload.lastStepAt();
    if (payload.isLocked && now >= stepAt && now - stepAt < lockDuration) {
        std::lock_guard guard(metaStateLock_);
        activation_.lastRailActivation = now;
    }
    notifyChangeListeners();
}

bool WindowRailEngine::siblingLockIsFresh(MonotonicTime now) const {
    // The sibling's stamp may run this far ahead of our clock reading.
    static constexpr std::chrono::milliseconds stampLead{500};
    const auto payload = readSharedPayload();
    if (!payload) return false;
    const MonotonicTime stepAt = payload->lastStepAt();
    return payload->version == Payload::currentVersion && payload->senderPID != ownPid_ && payload->isLocked &&
           stepAt <= now && now - stepAt < lockDuration && now >= payload->updatedAt() - stampLead;
}

void WindowRailEngine::noteExternalAppActivation(int32_t pid) {
    if (pid <= 0 || pid == ownPid_) return;
    if (const auto app = workspace_->runningApplication(pid);
        app && app->bundleIdentifier && RailWindowRules::isEcosystemBundleID(*app->bundleIdentifier)) {
        return;
    }
    const MonotonicTime now = this->now();
    if (siblingLockIsFresh(now)) {
        {
            std::lock_guard guard(metaStateLock_);
            activation_.lastRailActivation = now;
        }
        scheduleEcosystemHydrate();
        return;
    }
    uint64_t gen = 0;
    {
        std::lock_guard guard(metaStateLock_);
        if (now - activation_.lastRailActivation < railActivationQuiet) return;
        const auto recent = activation_.recentPIDs.find(pid);
        if (recent != activation_.recentPIDs.end() && now - recent->second < recentPIDQuiet) return;
        gen = activation_.generation;
    }
    {
        std::lock_guard guard(railStateLock_);
        if (railState_.lockedActivePID(now) == pid) return;
    }
    if (!hasListeners()) return;
    railQueue_->async([weak = weak_from_this(), pid, gen] {
        if (const auto engine = weak.lock()) engine->recordExternalActivation(pid, gen);
    });
}

void WindowRailEngine::recordExternalActivation(int32_t pid, uint64_t generation) {
    const auto live = enumerateRealRailWindowsWithCGIDs();
    const auto id = probes_.resolveActiveWindowID(live.items, pid);
    if (!id) return;
    const MonotonicTime now = this->now();
    if (siblingLockIsFresh(now)) return;
    {
        std::lock_guard guard(metaStateLock_);
        if (activation_.generation != generation || now - activation_.lastRailActivation < railActivationQuiet) {
            return;
        }
        const auto recent = activation_.recentPIDs.find(pid);
        if (recent != activation_.recentPIDs.end() && now - recent->second < recentPIDQuiet) return;
    }
    const int32_t front = frontPID();
    if (front > 0 && front != pid && front != ownPid_) return;
    {
        std::lock_guard guard(railStateLock_);
        if (railState_.lockedActivePID(now) == pid) return;
        railState_.recordExternalFocus(*id, now);
    }
    publishSharedRailState(false, now);
}

}  // namespace orvane
