// The grace period of a virtual display left behind by the last client: the
// server decides when it starts (no active session) and whether a client
// still streams; VirtualDisplayGraceTeardown keeps the timer and tears down.

#include <utility>

#include "core/common/Check.h"
#include "host/server/HostServer.h"

namespace orvane {

std::shared_ptr<VirtualDisplayGraceTeardown> HostServer::makeGraceTeardown() {
    const std::weak_ptr<HostServer> weak = weak_from_this();
    return std::make_shared<VirtualDisplayGraceTeardown>(VirtualDisplayGraceTeardown::Dependencies{
        .runtime = dependencies_.runtime,
        .queue = serverQueue_,
        .displays = dependencies_.virtualDisplayManager,
        .catalog = dependencies_.appCatalog,
        .fence = dependencies_.physicalMouseFence,
        .rail = dependencies_.windowRail,
        .windowLock = dependencies_.windowLock,
        .displayBounds = dependencies_.displayBounds,
        .log = logSink(),
        .isStillWanted =
            [weak] {
                auto self = weak.lock();
                return self && self->isGraceTeardownStillWanted();
            },
    });
}

void HostServer::scheduleGraceTeardownIfIdle() {
    if (activeSession()) return;
    grace_->scheduleIfNoneArmed();
}

bool HostServer::isGraceTeardownStillWanted() const {
    // The server's lock first, then the session's (inside flags()).
    std::lock_guard guard(stateLock_);
    if (!activeSession_) return true;
    const HostSessionFlags flags = activeSession_->flags();
    return !(flags.isAuthenticated && !flags.isClosed && flags.isStreaming);
}

}  // namespace orvane
