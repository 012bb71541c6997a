#include "host/session/HelloHandshake.h"

#include "core/common/Check.h"
#include "core/security/PairingCrypto.h"

namespace orvane {

HelloHandshake::HelloHandshake(Parts parts, Links links) : parts_(parts), links_(std::move(links)) {}

bool HelloHandshake::isTcp() const { return std::holds_alternative<TcpTransport>(parts_.transport.transport()); }

bool HelloHandshake::acceptNonce(ByteView nonce, std::optional<int64_t> helloStampedAtMs) const {
    const auto validate =
        parts_.lifecycle.withState([](const SessionState& state) { return state.callbacks.onValidateHandshakeNonce; });
    return validate && validate(nonce, helloStampedAtMs);
}

std::optional<NetworkInterface> HelloHandshake::primaryPhysicalIPv4Interface() const {
    const auto* tcp = std::get_if<TcpTransport>(&parts_.transport.transport());
    const auto& inspector = parts_.services.udpPathInspector;
    if (!tcp || !tcp->physicalInterfaceResolver || !inspector) return std::nullopt;
    const auto name = inspector->primaryPhysicalIPv4InterfaceName();
    if (!name) return std::nullopt;
    return tcp->physicalInterfaceResolver(*name);
}

bool HelloHandshake::isIgnored() const {
    ORVANE_DCHECK(parts_.queues.queues().control->isCurrent());
    return parts_.lifecycle.withState(
        [](const SessionState& state) { return state.isAuthenticated || state.isClosed; });
}

void HelloHandshake::handleHello(const ControlMessage::Hello& hello) {
    if (isIgnored()) return;
    if (auto rejection = verify(hello)) return reject(*rejection, hello);
    proceed(hello);
}

void HelloHandshake::handleVerifiedHello(const ControlMessage::Hello& hello) {
    if (!isIgnored()) proceed(hello);
}

void HelloHandshake::proceed(const ControlMessage::Hello& hello) {
    Bytes salt = PairingCrypto::randomNonce(static_cast<int>(sessionSaltBytes));
    auto crypto = PairingCrypto::make(parts_.lifecycle.identity().pairingSecret, salt);
    if (!crypto) {
        // Sent from here, ahead of the close that follows at once.
        parts_.control.sendControlImmediately(ControlMessage::AuthRejected{
            .reason = std::string(HelloRejectionText::clientReason(HelloRejection::keyDerivation))});
        parts_.lifecycle.close(HelloRejectionText::closeReason(HelloRejection::keyDerivation, hello.deviceName, 0));
        return;
    }

    const auto& codecs = parts_.services.supportedHardwareCodecs;
    const auto hostCodecs = codecs ? codecs() : std::vector<VideoCodecType>{};
    const auto path = parts_.lifecycle.withState([](const SessionState& state) { return state.activePath; });
    const bool sealedControl = isTcp() && hello.capabilities.supportsControlAEAD.value_or(false);
    auto config = HelloNegotiation::negotiate(hello.capabilities, path, hostCodecs, sealedControl);

    if (!links_.commitAuthentication({.crypto = std::move(*crypto),
                                      .deviceName = hello.deviceName,
                                      .capabilities = hello.capabilities,
                                      .negotiatedConfig = config})) {
        return;
    }
    openFallbackUDPConnection(hello);
    links_.activate({.deviceName = hello.deviceName,
                     .activePath = path,
                     .sessionSalt = std::move(salt),
                     .negotiatedConfig = std::move(config),
                     .hostCodecs = hostCodecs,
                     .sealedControl = sealedControl});
}

std::optional<HelloRejection> HelloHandshake::verify(const ControlMessage::Hello& hello) const {
    const HelloCheck::NonceAcceptor acceptNonce = [this](ByteView nonce, std::optional<int64_t> stampedAtMs) {
        return this->acceptNonce(nonce, stampedAtMs);
    };
    return HelloCheck::check(hello, {.pairingSecret = parts_.lifecycle.identity().pairingSecret,
                                     .nowWallMs = parts_.queues.runtime().clock().wallMs(),
                                     .acceptNonce = acceptNonce});
}

void HelloHandshake::reject(HelloRejection rejection, const ControlMessage::Hello& hello) {
    parts_.lifecycle.logRefusal("hello: " +
                                HelloRejectionText::closeReason(rejection, hello.deviceName, hello.nonce.size()));
    (void)parts_.control.sendControl(
        ControlMessage::AuthRejected{.reason = std::string(HelloRejectionText::clientReason(rejection))});
    parts_.queues.queues().control->asyncAfter(
        rejectionCloseDelay,
        [weak = parts_.lifecycle.weakSession(),
         reason = HelloRejectionText::closeReason(rejection, hello.deviceName, hello.nonce.size())]() mutable {
            if (auto session = weak.lock()) session->close(std::move(reason));
        });
}

void HelloHandshake::openFallbackUDPConnection(const ControlMessage::Hello& hello) {
    if (!isTcp() || hello.clientUDPPort == 0) return;
    const auto [address, path] = parts_.lifecycle.withState(
        [](const SessionState& state) { return std::pair(state.clientRemoteIP, state.activePath); });
    if (!address) return;

    FallbackUDPRequest request{.host = *address, .port = hello.clientUDPPort};
    // A client on a public IPv4 address is answered through the physical
    // interface, not through whatever tunnel the default route prefers.
    const bool publicIPv4 =
        path != NetworkPathKind::tailscale && !isLocalHighBandwidth(path) && address->find(':') == std::string::npos;
    if (publicIPv4) request.requiredInterface = primaryPhysicalIPv4Interface();
    const auto& make = parts_.services.makeFallbackUDPConnection;
    auto connection = make ? make(request, parts_.queues.queues().media) : nullptr;
    if (!connection) return;
    const bool stored = parts_.lifecycle.withState([&](SessionState& state) {
        if (state.isClosed) return false;
        state.fallbackUDPConnection = connection;
        return true;
    });
    // Close already gave up the session's connections; this one would leak.
    if (!stored) connection->cancel();
}

}  // namespace orvane
