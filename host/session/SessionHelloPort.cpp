#include "host/session/SessionHelloPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

void SessionHelloPort::lendState(const std::function<void(SessionState&)>& function) { core_.lendState(function); }

std::weak_ptr<HelloHandshakePort> SessionHelloPort::weakSession() { return core_.weakPort<HelloHandshakePort>(this); }

const Clock& SessionHelloPort::clock() const { return core_.runtime.clock(); }

const std::shared_ptr<SerialQueue>& SessionHelloPort::controlQueue() const { return core_.queues.control; }

const std::string& SessionHelloPort::pairingSecret() const { return core_.secretKeyBase64; }

bool SessionHelloPort::acceptNonce(ByteView nonce) {
    const auto validate =
        core_.withState([](const SessionState& state) { return state.callbacks.onValidateHandshakeNonce; });
    return validate && validate(nonce);
}

std::vector<VideoCodecType> SessionHelloPort::hostCodecs() const {
    const auto& codecs = core_.services.supportedHardwareCodecs;
    return codecs ? codecs() : std::vector<VideoCodecType>{};
}

bool SessionHelloPort::isTcp() const { return core_.tcp() != nullptr; }

void SessionHelloPort::sendControl(const ControlMessage& message) { (void)core_.sendControl(message); }

void SessionHelloPort::sendControlImmediately(const ControlMessage& message) { core_.sendControlImmediately(message); }

void SessionHelloPort::close(std::string reason) {
    core_.close(std::move(reason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
}

void SessionHelloPort::logRefusal(std::string_view reason) const { core_.logRefusal(reason); }

bool SessionHelloPort::commitAuthentication(HelloCommit commit) {
    return core_.control.commitAuthentication(std::move(commit));
}

void SessionHelloPort::activate(ActivationRequest request) { core_.activation.start(std::move(request)); }

std::optional<NetworkInterface> SessionHelloPort::primaryPhysicalIPv4Interface() {
    const auto* tcp = core_.tcp();
    const auto& inspector = core_.services.udpPathInspector;
    if (!tcp || !tcp->physicalInterfaceResolver || !inspector) return std::nullopt;
    const auto name = inspector->primaryPhysicalIPv4InterfaceName();
    if (!name) return std::nullopt;
    return tcp->physicalInterfaceResolver(*name);
}

std::shared_ptr<UdpFlow> SessionHelloPort::makeFallbackUDPConnection(const FallbackUDPRequest& request) {
    const auto& make = core_.services.makeFallbackUDPConnection;
    return make ? make(request, core_.queues.media) : nullptr;
}

}  // namespace orvane
