#include "host/session/HelloCheck.h"

#include "core/security/HandshakeV2Policy.h"
#include "core/security/PairingCrypto.h"

namespace orvane {

std::optional<HelloRejection> HelloCheck::check(const ControlMessage::Hello& hello, const Inputs& inputs) {
    if (hello.nonce.size() < minimumNonceBytes) return HelloRejection::nonceLength;
    const std::string_view secret = inputs.pairingSecret;
    if (const auto timestampMs = hello.capabilities.handshakeTimestampMs) {
        if (!HandshakeV2Policy::isTimestampAcceptable(*timestampMs, inputs.nowWallMs))
            return HelloRejection::timestampSkew;
        if (!PairingCrypto::verifyHandshakeHMACv2(secret, hello.nonce, hello.deviceName, *timestampMs,
                                                  hello.authHMAC)) {
            return HelloRejection::authentication;
        }
    } else if (!PairingCrypto::verifyHandshakeHMAC(secret, hello.nonce, hello.deviceName, hello.authHMAC)) {
        return HelloRejection::authentication;
    }
    if (!inputs.acceptNonce || !inputs.acceptNonce(hello.nonce, hello.capabilities.handshakeTimestampMs))
        return HelloRejection::replayedNonce;
    return std::nullopt;
}

}  // namespace orvane
