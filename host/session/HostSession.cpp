#include "host/session/HostSession.h"

namespace orvane {

std::shared_ptr<HostSession> HostSession::create(SessionCore::Options options) {
    auto session = std::make_shared<HostSession>(Passkey{}, SessionCore::create(std::move(options)));
    session->core_->setOwner(session);
    return session;
}

HostSession::HostSession(Passkey, std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}

HostSession::~HostSession() {
    core_->close(std::string(SessionCloser::deinitReason), VirtualWorkspaceClosePolicy::tearDownImmediately, false);
}

std::optional<std::string> HostSession::clientDeviceName() const {
    return core_->withState([](const SessionState& state) { return state.clientDeviceName; });
}

bool HostSession::isIsolatedSeatStreamActive() const {
    return core_->isLive() && core_->engines.stream->activeCaptureMode() == CaptureMode::isolatedSeat;
}

void HostSession::setCallbacks(HostSessionCallbacks callbacks) { core_->setCallbacks(std::move(callbacks)); }

bool HostSession::isCurrentlyStreaming() const {
    const bool open =
        core_->withState([](const SessionState& state) { return state.isAuthenticated && !state.isClosed; });
    return open && core_->engines.stream->isStreaming();
}

std::optional<std::string> HostSession::remoteIPAddress() const {
    return core_->withState([](const SessionState& state) { return state.clientRemoteIP; });
}

void HostSession::notifyEndpointUpdate(std::optional<std::string> lanIPv4, std::optional<std::string> publicIPv6,
                                       std::optional<std::string> tailscaleIPv4) {
    if (!core_->isLive()) return;
    (void)core_->control.sendControl(ControlMessage::EndpointUpdate{
        .lanIPv4 = std::move(lanIPv4), .publicIPv6 = std::move(publicIPv6), .tailscaleIPv4 = std::move(tailscaleIPv4)});
}

}  // namespace orvane
