// The callbacks every session gets: nonce claims, log lines, the one active
// session, the owner's state and telemetry, and the end of a session.

#include <fmt/format.h>

#include <utility>

#include "core/common/Check.h"
#include "host/server/HostServer.h"

namespace orvane {

namespace {

constexpr std::string_view sameDeviceTakeoverLine =
    "同一设备重新握手（后台恢复）：原子接管旧会话，保留虚拟屏与已开 App。";
constexpr std::string_view sameDeviceReason = "Same device reconnected (background resume)";

}  // namespace

void HostServer::installSessionCallbacks(const std::shared_ptr<HostSessionInterface>& session, SessionLogTexts texts,
                                         DisconnectHook disconnectHook) {
    const std::weak_ptr<HostServer> weak = weak_from_this();
    const std::weak_ptr<HostSessionInterface> weakSession = session;
    auto onServerQueue = [weak](auto work) {
        if (auto self = weak.lock()) {
            self->serverQueue_->async([weak, work = std::move(work)] {
                if (auto server = weak.lock()) work(*server);
            });
        }
    };
    HostSessionCallbacks callbacks;
    callbacks.onValidateHandshakeNonce = [weak](ByteView nonce, std::optional<int64_t> helloStampedAtMs) {
        auto self = weak.lock();
        return self && self->handshakeNonceStore_->claim(nonce, helloStampedAtMs);
    };
    callbacks.onLog = logSink();
    callbacks.onScheduleGraceTeardown = [onServerQueue](std::optional<uint64_t> generation) {
        onServerQueue([generation](HostServer& server) { server.grace_->schedule(generation); });
    };
    callbacks.onCancelGraceTeardown = [onServerQueue] {
        onServerQueue([](HostServer& server) { server.grace_->cancel(); });
    };
    callbacks.onPrepareTakeover = [weak, onServerQueue](const std::shared_ptr<HostSessionInterface>& taker,
                                                        const std::string& deviceName, NetworkPathKind) {
        onServerQueue([](HostServer& server) { server.grace_->cancel(); });
        // On the session's own thread, before its welcome goes out: the
        // previous client is displaced or closed by the time the new one is
        // welcomed.
        if (auto self = weak.lock()) self->takeOverActiveSession(taker, deviceName);
    };
    callbacks.onAuthenticated = [onServerQueue, texts](const std::shared_ptr<HostSessionInterface>& authenticated,
                                                       const std::string& deviceName, NetworkPathKind path) {
        onServerQueue([authenticated, deviceName, path, texts](HostServer& server) {
            server.sessionAuthenticated(authenticated, deviceName, path, texts);
        });
    };
    callbacks.onSnapshotUpdated = [weak, weakSession](const HostSessionSnapshot& snapshot) {
        auto self = weak.lock();
        auto from = weakSession.lock();
        if (self && from) self->sessionSnapshotUpdated(snapshot, from.get());
    };
    callbacks.onDisconnected = [onServerQueue, texts, disconnectHook = std::move(disconnectHook)](
                                   const std::shared_ptr<HostSessionInterface>& ended, const std::string& reason) {
        onServerQueue([ended, reason, texts, disconnectHook](HostServer& server) {
            server.sessionDisconnected(ended, reason, texts, disconnectHook);
        });
    };
    session->setCallbacks(std::move(callbacks));
}

void HostServer::takeOverActiveSession(const std::shared_ptr<HostSessionInterface>& session,
                                       const std::string& deviceName) {
    std::shared_ptr<HostSessionInterface> previous;
    {
        std::lock_guard guard(stateLock_);
        pendingSessions_.remove(session->sessionID());
        previous = std::exchange(activeSession_, session);
    }
    if (!previous || previous == session) return;
    const auto previousName = previous->clientDeviceName();
    const auto newName = session->clientDeviceName();
    if (previousName && newName && *previousName == *newName) {
        // The same device back from the background: it takes its virtual
        // display and opened apps over instead of being told it was replaced.
        log(std::string(sameDeviceTakeoverLine));
        previous->close(std::string(sameDeviceReason), VirtualWorkspaceClosePolicy::handoffToReplacementSession, true);
        return;
    }
    log(fmt::format("客户端已被取代: {} → {}", previousName.value_or("未认证的客户端"), deviceName));
    previous->notifyReplacedAndClose(deviceName);
}

void HostServer::sessionAuthenticated(const std::shared_ptr<HostSessionInterface>& session,
                                      const std::string& deviceName, NetworkPathKind path,
                                      const SessionLogTexts& texts) {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    grace_->cancel();
    takeOverActiveSession(session, deviceName);
    log(texts.authenticated(deviceName, path));
    presence_.clientPresent(HostServerState::connected(deviceName, path));
}

void HostServer::sessionSnapshotUpdated(const HostSessionSnapshot& snapshot, const HostSessionInterface* session) {
    if (activeSession().get() != session) return;
    if (onTelemetryUpdated) onTelemetryUpdated(snapshot);
    if (!snapshot.clientDeviceName) return;
    if (!snapshot.isStreaming && !snapshot.isAuthenticated) return;
    presence_.clientPresent(snapshot.isStreaming
                                ? HostServerState::streaming(*snapshot.clientDeviceName, snapshot.activePath)
                                : HostServerState::connected(*snapshot.clientDeviceName, snapshot.activePath));
}

std::string HostServer::SessionLogTexts::disconnectedLine(const std::string& reason,
                                                          const HostSessionInterface& session) const {
    std::string line = disconnected(reason);
    if (const auto name = session.clientDeviceName()) line += " (" + *name + ")";
    return line;
}

void HostServer::sessionDisconnected(const std::shared_ptr<HostSessionInterface>& session, const std::string& reason,
                                     const SessionLogTexts& texts, const DisconnectHook& disconnectHook) {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    if (disconnectHook) disconnectHook(session);
    bool wasActive = false;
    bool wasRunning = false;
    {
        std::lock_guard guard(stateLock_);
        pendingSessions_.remove(session->sessionID());
        wasActive = activeSession_ == session;
        if (wasActive) activeSession_ = nullptr;
        wasRunning = isRunning_;
    }
    // A session that never became active (a failed handshake, an eviction)
    // ends without a trace in the log or the dashboard.
    if (wasActive) {
        dependencies_.audioMuteGuard->restoreImmediately();
        log(texts.disconnectedLine(reason, *session));
        reportIdle(wasRunning);
    }
    scheduleGraceTeardownIfIdle();
    scheduleMemoryReturn();
}

void HostServer::scheduleMemoryReturn() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    if (!dependencies_.returnFreedMemory) return;
    // Handing memory back holds the allocator's locks for milliseconds, which
    // a stream that just started would feel; the next session's end does it.
    const uint64_t generation = ++memoryReturnGeneration_;
    serverQueue_->asyncAfter(options_.memoryReturnDelay, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || generation != self->memoryReturnGeneration_ || self->activeSession()) return;
        self->dependencies_.returnFreedMemory();
    });
}

}  // namespace orvane
