#include "host/workspace/SessionWorkspace.h"

#include <utility>

#include "core/common/Check.h"

namespace orvane {

std::shared_ptr<SessionWorkspace> SessionWorkspace::create(const std::shared_ptr<WorkspaceSessionPort>& session,
                                                           std::shared_ptr<WorkspaceStreamPort> stream, Parts parts) {
    auto workspace = std::make_shared<SessionWorkspace>(Passkey{}, session, std::move(stream), std::move(parts));
    // Made once, before the workspace is shared; never replaced.
    workspace->rail_ = SessionWindowRail::create(
        session, workspace->stream_,
        {.windowRail = workspace->parts_.windowRail,
         .appCatalog = workspace->parts_.appCatalog,
         .requestFocusProbes = [weak = std::weak_ptr<SessionWorkspace>(workspace)](std::chrono::milliseconds fast,
                                                                                   std::chrono::milliseconds settle) {
             if (auto self = weak.lock()) self->requestFocusProbes(true, std::nullopt, fast, settle);
         }});
    return workspace;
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
    return scheduleSemanticWorkItem(session_, delay, [weak = weakSelf(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void SessionWorkspace::ensureWindowRailListener() { rail_->ensureListener(); }

void SessionWorkspace::scheduleWindowRailPush(bool preferLockedSnapshot, bool force) {
    rail_->schedulePush(preferLockedSnapshot, force);
}

void SessionWorkspace::focusWindowRailItem(const std::string& id) { rail_->focusItem(id); }

void SessionWorkspace::closeWindowRailItem(const std::string& id) { rail_->closeItem(id); }

void SessionWorkspace::resetAtClose() {
    rail_->resetAtClose();
    auto session = session_.lock();
    if (!session) return;
    session->semanticQueue()->async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        auto& pending = self->semantic_;
        for (auto* item : {&pending.pendingFastFocusProbe, &pending.pendingSettleFocusProbe,
                           &pending.pendingWindowMapPush, &pending.pendingCatalogRefresh}) {
            if (auto timer = std::exchange(*item, nullptr)) timer->cancel();
        }
        pending.lastPushedFocusState.reset();
    });
}

}  // namespace orvane
