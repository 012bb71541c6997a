#include "host/session/SessionControlPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

std::weak_ptr<ControlChannelPort> SessionControlPort::weakSession() {
    auto core = core_.weak_from_this().lock();
    if (!core) return {};
    return std::shared_ptr<ControlChannelPort>(std::move(core), this);
}

ControlChannelPort::Lifecycle SessionControlPort::lifecycle() const {
    return core_.withState([](const SessionState& state) {
        return Lifecycle{
            .isAuthenticated = state.isAuthenticated, .isClosed = state.isClosed, .crypto = state.sessionCrypto};
    });
}

bool SessionControlPort::isAuthenticated() const {
    return core_.withState([](const SessionState& state) { return state.isAuthenticated; });
}

bool SessionControlPort::isClosed() const {
    return core_.withState([](const SessionState& state) { return state.isClosed; });
}

bool SessionControlPort::storeAuthentication(HelloCommit commit) {
    const MonotonicTime now = core_.runtime.clock().monotonicNow();
    const bool stored = core_.withState([&](SessionState& state) {
        if (state.isClosed || state.isDisplaced || state.isAuthenticated) return false;
        state.sessionCrypto = std::move(commit.crypto);
        state.isAuthenticated = true;
        state.lastClientActivityTime = now;
        state.clientDeviceName = std::move(commit.deviceName);
        state.clientCapabilities = std::move(commit.capabilities);
        return true;
    });
    // No stream request is admitted before the welcome that follows, so the
    // stream takes the configuration before any job can read it.
    if (stored) core_.engines.stream->adoptNegotiatedConfig(commit.negotiatedConfig);
    return stored;
}

void SessionControlPort::close(std::string reason) {
    core_.close(std::move(reason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
}

void SessionControlPort::log(const std::string& line) const { core_.log(line); }

void SessionControlPort::logRefusal(std::string_view reason) const { core_.logRefusal(reason); }

void SessionControlPort::dispatch(const ControlMessage& message) { core_.handleControlMessage(message); }

bool SessionControlPort::acceptFresh(const PacketHeader& header) { return core_.ingress.acceptFresh(header); }

void SessionControlPort::followSharedTraces() { core_.engines.stream->followDisplayManagerTrace(); }

Runtime& SessionControlPort::runtime() { return core_.runtime; }

const std::shared_ptr<SerialQueue>& SessionControlPort::controlQueue() const { return core_.queues.control; }

const std::shared_ptr<SerialQueue>& SessionControlPort::mediaQueue() const { return core_.queues.media; }

const SessionTransport& SessionControlPort::transport() const { return core_.transport; }

}  // namespace orvane
