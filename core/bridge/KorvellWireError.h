#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

enum class KorvellWireErrorKind : uint8_t {
    unsupportedVersion,    // a frame whose version byte is not 2; value: that byte
    unknownPacketType,     // value: the type byte (unknown types decode to `ignored`, so unused today)
    replayRejected,        // value: the sequence number (the server drops replays without it)
    invalidSecret,         // a pairing secret that is not strict base64 of exactly 32 bytes
    invalidCiphertext,     // fewer than the 16 bytes of a tag to open
    invalidNonce,          // kept for the companion's error list; every prefix and number form a nonce
    authenticationFailed,  // sealing failed, or a frame did not open
    frameTooShort,         // a datagram under 35 bytes
    invalidMagic,          // a datagram not starting with "QX"
    truncatedPayload,      // a field reaches past the end of its bytes
    invalidUTF8,           // a text field that is not well-formed UTF-8
    nonFiniteFloat,        // an infinite or NaN float, refused both ways
    textTooLong,           // a text over 65,535 UTF-8 bytes, which its 16-bit count cannot carry; value: its length
};

// Every failure of the companion's wire format: frames, their sealing and the
// realtime packets inside them. A case and, for the cases that name a byte, a
// sequence number or a length, that value; equality compares both.
struct KorvellWireError {
    KorvellWireErrorKind kind = KorvellWireErrorKind::truncatedPayload;
    uint64_t value = 0;  // 0 for the cases that carry nothing

    static constexpr KorvellWireError unsupportedVersion(uint8_t version) {
        return {KorvellWireErrorKind::unsupportedVersion, version};
    }
    static constexpr KorvellWireError unknownPacketType(uint8_t type) {
        return {KorvellWireErrorKind::unknownPacketType, type};
    }
    static constexpr KorvellWireError replayRejected(uint64_t seq) {
        return {KorvellWireErrorKind::replayRejected, seq};
    }
    static constexpr KorvellWireError invalidSecret() { return {KorvellWireErrorKind::invalidSecret}; }
    static constexpr KorvellWireError invalidCiphertext() { return {KorvellWireErrorKind::invalidCiphertext}; }
    static constexpr KorvellWireError invalidNonce() { return {KorvellWireErrorKind::invalidNonce}; }
    static constexpr KorvellWireError authenticationFailed() { return {KorvellWireErrorKind::authenticationFailed}; }
    static constexpr KorvellWireError frameTooShort() { return {KorvellWireErrorKind::frameTooShort}; }
    static constexpr KorvellWireError invalidMagic() { return {KorvellWireErrorKind::invalidMagic}; }
    static constexpr KorvellWireError truncatedPayload() { return {KorvellWireErrorKind::truncatedPayload}; }
    static constexpr KorvellWireError invalidUTF8() { return {KorvellWireErrorKind::invalidUTF8}; }
    static constexpr KorvellWireError nonFiniteFloat() { return {KorvellWireErrorKind::nonFiniteFloat}; }
    static constexpr KorvellWireError textTooLong(uint64_t byteCount) {
        return {KorvellWireErrorKind::textTooLong, byteCount};
    }

    friend constexpr bool operator==(const KorvellWireError&, const KorvellWireError&) = default;
};

std::string_view toString(KorvellWireErrorKind kind);
// For logs and test output, e.g. "unsupportedVersion(1)".
std::string describe(const KorvellWireError& error);

}  // namespace orvane
