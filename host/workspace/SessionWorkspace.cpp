#include "host/workspace/SessionWorkspace.h"

#include <utility>

#include "core/common/Check.h"

namespace orvane {

std::shared_ptr<SessionWorkspace> SessionWorkspace::create(const std::shared_ptr<WorkspaceSessionPort>& session,
                                                           std::shared_ptr<WorkspaceStreamPort> stream, Parts parts) {
    return std::make_shared<SessionWorkspace>(Passkey{}, session, std::move(stream), std::move(parts));
}

SessionWorkspace::SessionWorkspace(Passkey, const std::shared_ptr<WorkspaceSessionPort>& session,
                                   std::shared_ptr<WorkspaceStreamPort> stream, Parts parts)
    : session_(session), stream_(std::move(stream)), parts_(std::move(parts)) {
    ORVANE_CHECK(session && stream_ && parts_.virtualDisplayManager && parts_.windowCatalog && parts_.appCatalog &&
                 parts_.physicalMouseFence && parts_.windowRail && parts_.workspace && parts_.windowServer &&
                 parts_.displayBounds)
        << "a session workspace needs its session, its stream and every component";
}

SessionWorkspace::Maker SessionWorkspace::maker(Parts parts) {
    return [parts = std::move(parts)](const std::shared_ptr<WorkspaceSessionPort>& session,
                                      const std::shared_ptr<WorkspaceStreamPort>& stream) {
        return std::static_pointer_cast<WorkspaceController>(create(session, stream, parts));
    };
}

std::shared_ptr<WorkspaceSessionPort> SessionWorkspace::liveSession() const {
    auto session = session_.lock();
    return session && session->isLive() ? session : nullptr;
}

std::shared_ptr<TimerSource> SessionWorkspace::scheduleWorkItem(std::chrono::nanoseconds delay,
                                                                std::function<void(SessionWorkspace&)> work) {
    auto session = session_.lock();
    if (!session) return nullptr;
    auto timer = session->runtime().makeTimer(session->semanticQueue());
    timer->setHandler([weak = weakSelf(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
    timer->schedule(delay);
    return timer;
}

void SessionWorkspace::resetAtClose() {
    std::optional<std::string> token;
    std::shared_ptr<TimerSource> syncTimer;
    {
        std::lock_guard guard(lock_);
        token = std::exchange(rail_.listenerToken, std::nullopt);
        syncTimer = std::exchange(rail_.syncTimer, nullptr);
        rail_.clientSupportsWindowRail = false;
        // Sends still queued find a newer generation and are dropped.
        ++rail_.pushGeneration;
        rail_.lastPushedSignature.clear();
        rail_.lastPushedSnapshot.reset();
        rail_.sentIconBundleIDs.clear();
        rail_.inFlightIconBundleIDs.clear();
        rail_.failedIconUntil.clear();
        rail_.lastTopologyFingerprint = 0;
        rail_.syncTickCounter = 0;
    }
    if (syncTimer) syncTimer->cancel();
    if (token) parts_.windowRail->removeChangeListener(*token);
    auto session = session_.lock();
    if (!session) return;
    session->semanticQueue()->async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        auto& pending = self->semantic_;
        for (auto* item :
             {&pending.pendingFastFocusProbe, &pending.pendingSettleFocusProbe, &pending.pendingWindowMapPush,
              &pending.pendingCatalogRefresh, &pending.pendingRailPush, &pending.pendingLockExpiryRailPush}) {
            if (auto timer = std::exchange(*item, nullptr)) timer->cancel();
        }
        pending.lastPushedFocusState.reset();
    });
}

}  // namespace orvane
