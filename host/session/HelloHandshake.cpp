#include "host/session/HelloHandshake.h"

#include "core/common/Check.h"
#include "core/security/HandshakeV2Policy.h"
#include "core/security/PairingCrypto.h"

namespace orvane {

HelloHandshake::HelloHandshake(HelloHandshakePort& port) : port_(port) {}

void HelloHandshake::handleHello(const ControlMessage::Hello& hello) {
    ORVANE_DCHECK(port_.controlQueue()->isCurrent());
    const bool ignored =
        port_.withState([](const SessionState& state) { return state.isAuthenticated || state.isClosed; });
    if (ignored) return;
    if (auto rejection = verify(hello)) return reject(*rejection, hello);

    Bytes salt = PairingCrypto::randomNonce(static_cast<int>(sessionSaltBytes));
    auto crypto = PairingCrypto::make(port_.pairingSecret(), salt);
    if (!crypto) {
        // Sent from here, ahead of the close that follows at once.
        port_.sendControlImmediately(ControlMessage::AuthRejected{
            .reason = std::string(HelloRejectionText::clientReason(HelloRejection::keyDerivation))});
        port_.close(HelloRejectionText::closeReason(HelloRejection::keyDerivation, hello.deviceName, 0));
        return;
    }

    const auto hostCodecs = port_.hostCodecs();
    const auto path = port_.withState([](const SessionState& state) { return state.activePath; });
    const bool sealedControl = port_.isTcp() && hello.capabilities.supportsControlAEAD.value_or(false);
    auto config = HelloNegotiation::negotiate(hello.capabilities, path, hostCodecs, sealedControl);

    if (!port_.commitAuthentication({.crypto = std::move(*crypto),
                                     .deviceName = hello.deviceName,
                                     .capabilities = hello.capabilities,
                                     .negotiatedConfig = config})) {
        return;
    }
    openFallbackUDPConnection(hello);
    port_.activate({.deviceName = hello.deviceName,
                    .activePath = path,
                    .sessionSalt = std::move(salt),
                    .negotiatedConfig = std::move(config),
                    .hostCodecs = hostCodecs,
                    .sealedControl = sealedControl});
}

std::optional<HelloRejection> HelloHandshake::verify(const ControlMessage::Hello& hello) const {
    if (hello.nonce.size() < minimumNonceBytes) return HelloRejection::nonceLength;
    const std::string& secret = port_.pairingSecret();
    if (const auto timestampMs = hello.capabilities.handshakeTimestampMs) {
        const int64_t nowMs = port_.clock().wallMs();
        if (!HandshakeV2Policy::isTimestampAcceptable(*timestampMs, nowMs)) return HelloRejection::timestampSkew;
        if (!PairingCrypto::verifyHandshakeHMACv2(secret, hello.nonce, hello.deviceName, *timestampMs,
                                                  hello.authHMAC)) {
            return HelloRejection::authentication;
        }
    } else if (!PairingCrypto::verifyHandshakeHMAC(secret, hello.nonce, hello.deviceName, hello.authHMAC)) {
        return HelloRejection::authentication;
    }
    if (!port_.acceptNonce(hello.nonce)) return HelloRejection::replayedNonce;
    return std::nullopt;
}

void HelloHandshake::reject(HelloRejection rejection, const ControlMessage::Hello& hello) {
    port_.logRefusal("hello: " + HelloRejectionText::closeReason(rejection, hello.deviceName, hello.nonce.size()));
    port_.sendControl(ControlMessage::AuthRejected{.reason = std::string(HelloRejectionText::clientReason(rejection))});
    port_.controlQueue()->asyncAfter(
        rejectionCloseDelay,
        [weak = port_.weakSession(),
         reason = HelloRejectionText::closeReason(rejection, hello.deviceName, hello.nonce.size())]() mutable {
            if (auto session = weak.lock()) session->close(std::move(reason));
        });
}

void HelloHandshake::openFallbackUDPConnection(const ControlMessage::Hello& hello) {
    if (!port_.isTcp() || hello.clientUDPPort == 0) return;
    const auto [address, path] =
        port_.withState([](const SessionState& state) { return std::pair(state.clientRemoteIP, state.activePath); });
    if (!address) return;

    FallbackUDPRequest request{.host = *address, .port = hello.clientUDPPort};
    // A client on a public IPv4 address is answered through the physical
    // interface, not through whatever tunnel the default route prefers.
    const bool publicIPv4 =
        path != NetworkPathKind::tailscale && !isLocalHighBandwidth(path) && address->find(':') == std::string::npos;
    if (publicIPv4) request.requiredInterface = port_.primaryPhysicalIPv4Interface();
    auto connection = port_.makeFallbackUDPConnection(request);
    if (!connection) return;
    const bool stored = port_.withState([&](SessionState& state) {
        if (state.isClosed) return false;
        state.fallbackUDPConnection = connection;
        return true;
    });
    // Close already gave up the session's connections; this one would leak.
    if (!stored) connection->cancel();
}

}  // namespace orvane
