#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bridge/KorvellWireError.h"
#include "core/common/Bytes.h"
#include "core/crypto/Aead.h"
#include "core/crypto/P256.h"

namespace orvane {

// The 32-byte realtime key of one paired device, the same in both directions.
using KorvellRealtimeKey = Aead::Key;
// A pairing secret's 32 bytes (they travel and are stored as 44 characters of base64).
using KorvellSecret = std::array<uint8_t, 32>;
using KorvellNonce = std::array<uint8_t, Aead::nonceSize>;

// What a frame's nonce is built from: the sender's direction prefix
// (KorvellBridgeConstants::clientToServerSalt or serverToClientSalt) and the
// frame's sequence number.
struct KorvellNonceFields {
    uint32_t senderSalt = 0;
    uint64_t seq = 0;
};

// The pairing secret sealed for one companion: a one-time P-256 public key in
// X9.63 form (65 bytes) and a ChaCha20-Poly1305 box in combined form (12-byte
// nonce, ciphertext, 16-byte tag), both as base64.
struct KorvellPairingSeal {
    std::string serverPubBase64{};
    std::string sealedSecretBase64{};
    friend bool operator==(const KorvellPairingSeal&, const KorvellPairingSeal&) = default;
};

// The fields a request signature covers.
struct KorvellRequestFields {
    std::string_view deviceID{};
    int64_t timestamp = 0;  // seconds since 1970
    std::string_view method{};
    std::string_view pathAndQuery{};  // as in the request line
    std::optional<std::string_view> nonce{};
    std::optional<std::string_view> bodySHA256{};  // hexadecimal, as sent
};

// A signed request as it arrived: the header texts and the body.
struct KorvellReceivedRequest {
    std::string_view deviceID{};
    std::string_view timestampString{};
    std::string_view method{};
    std::string_view pathAndQuery{};
    std::string_view signatureBase64{};
    ByteView body{};
    std::optional<std::string_view> nonce{};
    std::optional<std::string_view> bodySHA256{};
};

// Wall-clock time as seconds since 1970 in a double, the form the skew test
// compares in (and one that can be given as NaN or infinity).
using KorvellWallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// The companion bridge's keys and pairing security, stateless and safe to
// call from any thread:
//  - realtime frames: ChaCha20-Poly1305 under the device's realtime key, with
//    a nonce of direction prefix (4 bytes) and sequence number (8 bytes),
//    both big-endian, and the frame header as associated data;
//  - keys: pairing secret (32 random bytes), the realtime key derived from it
//    by HKDF-SHA256, the 64-bit device-ID hash that names a device in frames;
//  - pairing: the six-digit PIN and the pairing secret sealed to the
//    companion's P-256 key (ECDH, HKDF bound to device ID and PIN);
//  - requests: the HMAC-SHA256 signature of a companion's HTTP request and
//    the server proof that answers it.
// The companion's halves (openSealedPairingSecret, signControlRequest,
// verifyServerProof) are here to fix the formats; the bridge calls none of them.
//
// Every primitive is OpenSSL's (core/crypto); base64 is the standard alphabet
// with padding, decoded strictly; every comparison of secret-derived bytes is
// constant-time.
class KorvellBridgeCrypto {
  public:
    KorvellBridgeCrypto() = delete;

    // --- Realtime frames.

    // Prefix big-endian, then the sequence number big-endian. Every pair forms
    // a nonce, so this cannot fail (invalidNonce stays unused).
    static KorvellNonce makeNonce(uint32_t senderSalt, uint64_t seq);
    // Ciphertext (as long as the plaintext) then the 16-byte tag; nothing else.
    static std::expected<Bytes, KorvellWireError> sealUDP(ByteView plaintext, const KorvellRealtimeKey& key,
                                                          KorvellNonceFields nonce, ByteView aad);
    // invalidCiphertext under 16 bytes (exactly 16 is an empty plaintext);
    // authenticationFailed for any other failure to open.
    static std::expected<Bytes, KorvellWireError> openUDP(ByteView ciphertextAndTag, const KorvellRealtimeKey& key,
                                                          KorvellNonceFields nonce, ByteView aad);
    // The same into out[0, n), returning n; `out` must hold the ciphertext
    // (a programming error otherwise). On failure nothing is left in `out`.
    static std::expected<size_t, KorvellWireError> openUDPInto(ByteView ciphertextAndTag, const KorvellRealtimeKey& key,
                                                               KorvellNonceFields nonce, ByteView aad,
                                                               std::span<uint8_t> out);

    // --- Keys.

    // Base64 of 32 fresh random bytes (44 characters).
    static std::string generateSecretBase64();
    // invalidSecret unless strict base64 of exactly 32 bytes.
    static std::expected<KorvellSecret, KorvellWireError> decodeSecret(std::string_view base64);
    // HKDF-SHA256(secret, salt udpKeySalt, info udpKeyInfo, 32 bytes).
    static std::expected<KorvellRealtimeKey, KorvellWireError> deriveUDPSessionKey(std::string_view secretBase64);
    // The first 8 bytes of SHA-256 over the ID's UTF-8, big-endian.
    static uint64_t deviceIDHash(std::string_view deviceID);

    // --- Pairing.

    // Six decimal digits, every value from 000000 to 999999 equally likely.
    static std::string generatePairingPin();
    // The PIN that 32 random bytes give: the first of their eight big-endian
    // 32-bit words below 4,294,000,000 (the largest multiple of a million that
    // fits), modulo 1,000,000, as "%06u"; nothing when no word is below it.
    static std::optional<std::string> pairingPinFromRandom(std::span<const uint8_t, 32> random);

    // Server side: seals `secret` (the text, normally the 44-character base64)
    // to the companion's P-256 key given as base64 X9.63 with a fresh one-time
    // key pair; the seal key binds `deviceID` and `code` (the PIN). Nothing on
    // any failure, a key that is not an uncompressed point on the curve included.
    static std::optional<KorvellPairingSeal> sealPairingSecret(std::string_view secret, std::string_view deviceID,
                                                               std::string_view code, std::string_view clientPubBase64);
    // Companion side: the secret text, or nothing on any failure (another
    // device ID or PIN, a damaged box, a bad server key, text not UTF-8).
    static std::optional<std::string> openSealedPairingSecret(const KorvellPairingSeal& seal,
                                                              const P256::PrivateKey& clientPrivateKey,
                                                              std::string_view deviceID, std::string_view code);

    // Unequal lengths compare unequal at once; equal lengths are compared
    // without an early exit. The text form compares UTF-8 bytes.
    static bool constantTimeEqual(ByteView a, ByteView b);
    static bool constantTimeEqual(std::string_view a, std::string_view b);

    // --- Request signing and server proof.

    // 64 lower-case hexadecimal digits.
    static std::string sha256Hex(ByteView bytes);
    // Form "v2.1" when the nonce or the body hash is present and not empty:
    //   v2.1 \n deviceID \n timestamp \n METHOD \n pathAndQuery \n nonce \n bodySHA256
    // (absent fields as empty lines, no final line feed); otherwise the legacy
    // form deviceID:timestamp:METHOD:pathAndQuery. The method is upper-cased
    // (ASCII) and the timestamp written in plain decimal.
    static std::string controlSigningMessage(const KorvellRequestFields& fields);
    // Companion side: base64 HMAC-SHA256 of the signing message; invalidSecret.
    static std::expected<std::string, KorvellWireError> signControlRequest(const KorvellRequestFields& fields,
                                                                           std::string_view secretBase64);
    // True only when every check passes, in this order: device ID and
    // timestamp text present; timestamp a signed 64-bit decimal (one optional
    // sign, digits only); secret and signature base64 of 32 bytes; no line
    // break in device ID, method, path, nonce or body hash; a non-empty body
    // hash matches the body (either letter case); the signature matches the
    // message built from the parsed timestamp and the fields as received;
    // `now` finite and within `maxSkew` of the timestamp (equal passes). The
    // signature is checked before the clock, so a stale request and a forged
    // one look alike to the caller.
    static bool verifyControlRequest(const KorvellReceivedRequest& request, std::string_view secretBase64,
                                     KorvellWallTime now, std::chrono::duration<double> maxSkew);
    // Base64 HMAC-SHA256 of "srvp" \n deviceID \n nonce; nothing when either
    // is empty or holds a line break, or the secret does not decode.
    static std::optional<std::string> signServerProof(std::string_view deviceID, std::string_view nonce,
                                                      std::string_view secretBase64);
    // Companion side.
    static bool verifyServerProof(std::string_view deviceID, std::string_view nonce, std::string_view proofBase64,
                                  std::string_view secretBase64);

  private:
    // Labels the companion app holds byte for byte the same.
    static constexpr std::string_view udpKeySalt = "korvell-udp-key-salt1";        // 21 bytes
    static constexpr std::string_view udpKeyInfo = "korvell-udp-realtime-key-v1";  // 27 bytes
    static constexpr std::string_view pairSealSalt = "korvell-pair-seal-v01";      // 21 bytes
    static constexpr std::string_view serverProofLabel = "srvp";
};

}  // namespace orvane
