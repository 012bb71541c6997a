#include "core/bridge/KorvellWireError.h"

#include <fmt/format.h>

namespace orvane {

std::string_view toString(KorvellWireErrorKind kind) {
    switch (kind) {
        case KorvellWireErrorKind::unsupportedVersion: return "unsupportedVersion";
        case KorvellWireErrorKind::unknownPacketType: return "unknownPacketType";
        case KorvellWireErrorKind::replayRejected: return "replayRejected";
        case KorvellWireErrorKind::invalidSecret: return "invalidSecret";
        case KorvellWireErrorKind::invalidCiphertext: return "invalidCiphertext";
        case KorvellWireErrorKind::invalidNonce: return "invalidNonce";
        case KorvellWireErrorKind::authenticationFailed: return "authenticationFailed";
        case KorvellWireErrorKind::frameTooShort: return "frameTooShort";
        case KorvellWireErrorKind::invalidMagic: return "invalidMagic";
        case KorvellWireErrorKind::truncatedPayload: return "truncatedPayload";
        case KorvellWireErrorKind::invalidUTF8: return "invalidUTF8";
        case KorvellWireErrorKind::nonFiniteFloat: return "nonFiniteFloat";
        case KorvellWireErrorKind::textTooLong: return "textTooLong";
    }
    return "unknown";
}

std::string describe(const KorvellWireError& error) {
    switch (error.kind) {
        case KorvellWireErrorKind::unsupportedVersion:
        case KorvellWireErrorKind::unknownPacketType:
        case KorvellWireErrorKind::textTooLong: return fmt::format("{}({})", toString(error.kind), error.value);
        case KorvellWireErrorKind::replayRejected: return fmt::format("replayRejected(seq: {})", error.value);
        default: return std::string(toString(error.kind));
    }
}

}  // namespace orvane
