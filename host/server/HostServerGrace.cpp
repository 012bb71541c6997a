// The grace period of a virtual display left behind by the last client.

#include <utility>

#include "core/common/Check.h"
#include "host/server/HostServer.h"
#include "host/server/VirtualDisplayGraceTeardown.h"

namespace orvane {

void HostServer::scheduleGraceTeardownIfIdle() {
    if (activeSession()) return;
    const VirtualDisplayState state = dependencies_.virtualDisplayManager->state();
    // A timer already running keeps its deadline.
    if (state.activeDisplayID == 0 || virtualDisplayGraceTimer_) return;
    scheduleVirtualDisplayGraceTeardown(state.ownerGeneration);
}

void HostServer::scheduleVirtualDisplayGraceTeardown(std::optional<uint64_t> expectedGeneration) {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    const VirtualDisplayState state = dependencies_.virtualDisplayManager->state();
    if (state.activeDisplayID == 0) return;
    // A new request restarts the full grace period.
    cancelVirtualDisplayGraceTimer();
    virtualDisplayGraceGeneration_ = expectedGeneration ? *expectedGeneration : state.ownerGeneration;
    auto timer = dependencies_.runtime.makeTimer(serverQueue_);
    timer->setHandler([weak = weak_from_this(), label = std::string(VirtualDisplayGraceTeardown::idleLabelFor(state))] {
        if (auto self = weak.lock()) self->virtualDisplayGraceTimerFired(label);
    });
    timer->schedule(VirtualDisplayGraceTeardown::graceFor(state), std::nullopt,
                    VirtualDisplayGraceTeardown::timerLeeway);
    virtualDisplayGraceTimer_ = std::move(timer);
}

void HostServer::cancelVirtualDisplayGraceTimer() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    if (virtualDisplayGraceTimer_) virtualDisplayGraceTimer_->cancel();
    virtualDisplayGraceTimer_ = nullptr;
    virtualDisplayGraceGeneration_.reset();
}

void HostServer::virtualDisplayGraceTimerFired(std::string idleLabel) {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    const auto expectedGeneration = virtualDisplayGraceGeneration_;
    cancelVirtualDisplayGraceTimer();
    // A client using the display keeps it.
    if (auto active = activeSession()) {
        const HostSessionFlags flags = active->flags();
        if (flags.isAuthenticated && !flags.isClosed && flags.isStreaming) return;
    }
    const std::weak_ptr<HostServer> weak = weak_from_this();
    VirtualDisplayGraceTeardown::run(
        {
            .displays = *dependencies_.virtualDisplayManager,
            .catalog = *dependencies_.appCatalog,
            .fence = *dependencies_.physicalMouseFence,
            .rail = *dependencies_.windowRail,
            .windowLock = dependencies_.windowLock,
            .clock = dependencies_.runtime.clock(),
            .sleepFor = [queue = serverQueue_](std::chrono::nanoseconds duration) { return queue->sleepFor(duration); },
            .displayBounds = dependencies_.displayBounds,
            .log = [this](const std::string& line) { log(line); },
            .isStillWanted =
                [weak] {
                    auto self = weak.lock();
                    return self && self->isGraceTeardownStillWanted();
                },
        },
        expectedGeneration, idleLabel);
}

bool HostServer::isGraceTeardownStillWanted() const {
    // The server's lock first, then the session's (inside flags()).
    std::lock_guard guard(stateLock_);
    if (!activeSession_) return true;
    const HostSessionFlags flags = activeSession_->flags();
    return !(flags.isAuthenticated && !flags.isClosed && flags.isStreaming);
}

}  // namespace orvane
