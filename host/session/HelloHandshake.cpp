#include "host/session/HelloHandshake.h"

#include "core/common/Check.h"
#include "core/security/HandshakeV2Policy.h"
#include "core/security/PairingCrypto.h"
#include "host/session/SessionCore.h"

namespace orvane {

HelloHandshake::HelloHandshake(SessionCore& core) : core_(core) {}

void HelloHandshake::handleHello(const ControlMessage::Hello& hello) {
    ORVANE_DCHECK(core_.queues.control->isCurrent());
    const bool ignored =
        core_.withState([](const SessionState& state) { return state.isAuthenticated || state.isClosed; });
    if (ignored) return;
    if (auto rejection = verify(hello)) return reject(*rejection, hello);

    Bytes salt = PairingCrypto::randomNonce(static_cast<int>(sessionSaltBytes));
    auto crypto = PairingCrypto::make(core_.secretKeyBase64, salt);
    if (!crypto) {
        // Sent from here, ahead of the close that follows at once.
        core_.sendControlImmediately(ControlMessage::AuthRejected{
            .reason = std::string(HelloRejectionText::clientReason(HelloRejection::keyDerivation))});
        core_.close(HelloRejectionText::closeReason(HelloRejection::keyDerivation, hello.deviceName, 0),
                    VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
        return;
    }

    const auto hostCodecs = core_.services.supportedHardwareCodecs ? core_.services.supportedHardwareCodecs()
                                                                   : std::vector<VideoCodecType>{};
    const auto path = core_.withState([](const SessionState& state) { return state.activePath; });
    const bool sealedControl = core_.tcp() && hello.capabilities.supportsControlAEAD.value_or(false);
    auto config = HelloNegotiation::negotiate(hello.capabilities, path, hostCodecs, sealedControl);

    if (!core_.control.commitAuthentication({.crypto = std::move(*crypto),
                                             .deviceName = hello.deviceName,
                                             .capabilities = hello.capabilities,
                                             .negotiatedConfig = config})) {
        return;
    }
    openFallbackUDPConnection(hello);
    core_.activation.start({.deviceName = hello.deviceName,
                            .activePath = path,
                            .sessionSalt = std::move(salt),
                            .negotiatedConfig = std::move(config),
                            .hostCodecs = hostCodecs,
                            .sealedControl = sealedControl});
}

std::optional<HelloRejection> HelloHandshake::verify(const ControlMessage::Hello& hello) const {
    if (hello.nonce.size() < minimumNonceBytes) return HelloRejection::nonceLength;
    if (const auto timestampMs = hello.capabilities.handshakeTimestampMs) {
        const int64_t nowMs = core_.runtime.clock().wallMs();
        if (!HandshakeV2Policy::isTimestampAcceptable(*timestampMs, nowMs)) return HelloRejection::timestampSkew;
        if (!PairingCrypto::verifyHandshakeHMACv2(core_.secretKeyBase64, hello.nonce, hello.deviceName, *timestampMs,
                                                  hello.authHMAC)) {
            return HelloRejection::authentication;
        }
    } else if (!PairingCrypto::verifyHandshakeHMAC(core_.secretKeyBase64, hello.nonce, hello.deviceName,
                                                   hello.authHMAC)) {
        return HelloRejection::authentication;
    }
    const auto validate =
        core_.withState([](const SessionState& state) { return state.callbacks.onValidateHandshakeNonce; });
    if (!validate || !validate(hello.nonce)) return HelloRejection::replayedNonce;
    return std::nullopt;
}

void HelloHandshake::reject(HelloRejection rejection, const ControlMessage::Hello& hello) {
    core_.logRefusal("hello: " + HelloRejectionText::closeReason(rejection, hello.deviceName, hello.nonce.size()));
    (void)core_.sendControl(
        ControlMessage::AuthRejected{.reason = std::string(HelloRejectionText::clientReason(rejection))});
    core_.queues.control->asyncAfter(
        rejectionCloseDelay,
        [weak = core_.weak_from_this(),
         reason = HelloRejectionText::closeReason(rejection, hello.deviceName, hello.nonce.size())]() mutable {
            if (auto core = weak.lock())
                core->close(std::move(reason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
        });
}

void HelloHandshake::openFallbackUDPConnection(const ControlMessage::Hello& hello) {
    const auto* tcp = core_.tcp();
    if (!tcp || hello.clientUDPPort == 0 || !core_.services.makeFallbackUDPConnection) return;
    const auto [address, path] =
        core_.withState([](const SessionState& state) { return std::pair(state.clientRemoteIP, state.activePath); });
    if (!address) return;

    FallbackUDPRequest request{.host = *address, .port = hello.clientUDPPort};
    // A client on a public IPv4 address is answered through the physical
    // interface, not through whatever tunnel the default route prefers.
    const bool publicIPv4 =
        path != NetworkPathKind::tailscale && !isLocalHighBandwidth(path) && address->find(':') == std::string::npos;
    const auto& inspector = core_.services.udpPathInspector;
    if (publicIPv4 && inspector && tcp->physicalInterfaceResolver) {
        if (auto name = inspector->primaryPhysicalIPv4InterfaceName())
            request.requiredInterface = tcp->physicalInterfaceResolver(*name);
    }
    auto connection = core_.services.makeFallbackUDPConnection(request, core_.queues.media);
    if (!connection) return;
    const bool stored = core_.withState([&](SessionState& state) {
        if (state.isClosed) return false;
        state.fallbackUDPConnection = connection;
        return true;
    });
    // Close already gave up the session's connections; this one would leak.
    if (!stored) connection->cancel();
}

}  // namespace orvane
