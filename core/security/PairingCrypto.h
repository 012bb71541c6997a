#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/crypto/Aead.h"
#include "core/wire/PacketHeader.h"

namespace orvane {

// Why a pairing-crypto operation failed. The first three are the protocol's
// own errors; the last two are the cipher's, passed on so that callers can
// drop the datagram or keep a control frame buffered.
enum class PairingCryptoError {
    invalidSecretKey,       // secret is not strict base64 or decodes to fewer than 16 bytes
    invalidCiphertext,      // fewer than 16 sealed bytes (no room for the tag), or a bad offset
    invalidNonce,           // the 12-byte nonce could not be formed (kept for the wire's error
                            // texts; every header value forms one, so nothing here yields it)
    authenticationFailure,  // the tag did not verify: wrong key, altered bytes or header values
    cipherFailure,          // the cipher library failed (out of memory and the like)
};

// The user-facing description of an error, e.g. "Invalid base64 pairing secret key.".
std::string_view message(PairingCryptoError error);

// Every cryptographic operation built on the long-lived pairing secret that a
// host and a client share: the handshake proof (HMAC-SHA256, versions 1 and 2),
// the per-session key (HKDF-SHA256 of the secret and a 32-byte salt the host
// draws per session), and sealing of datagrams and control frames with
// ChaCha20-Poly1305 under that key.
//
// Sealed form: ciphertext (as long as the plaintext) then the 16-byte tag.
// Nonce and associated data are never sent; both ends rebuild them from the
// packet header's direction, channel, epoch and sequence:
//   nonce (12): 'O' 'V' direction channel epoch 0 0 0 sequence(4, big-endian)
//   aad    (7): direction channel epoch sequence(4, big-endian)
// where direction is 1 from host to client and 0 from client to host, and
// channel is the channel's wire value (case index + 1).
//
// An instance is immutable and may be copied and used from any thread at
// once. Sealing into an existing buffer with spare capacity (sealAppending,
// sealInto, sealInPlace) allocates nothing per datagram.
class PairingCrypto {
  public:
    static constexpr size_t keySize = 32;
    static constexpr size_t tagSize = 16;
    static constexpr size_t nonceSize = 12;
    static constexpr size_t associatedDataSize = 7;
    static constexpr size_t minimumSecretBytes = 16;
    static constexpr size_t generatedSecretBytes = 32;

    // The three fixed labels; host and client must agree on them byte for byte.
    static constexpr std::string_view handshakeLabelV1 = "orvane-pair-hello-v01";              // 21 bytes
    static constexpr std::string_view handshakeLabelV2 = "orvane-pair-hello-v02";              // 21 bytes
    static constexpr std::string_view sessionKeyInfoLabel = "orvane-session-key-chacha20-v1";  // 30 bytes

    using SessionKey = std::array<uint8_t, keySize>;

    // sessionKey = HKDF-SHA256(ikm = decoded secret, salt = sessionSalt,
    // info = sessionKeyInfoLabel, 32 bytes). Any salt length is accepted.
    // Fails with invalidSecretKey when the secret is not strict base64 (a
    // line break or blank refuses it) or decodes to fewer than 16 bytes.
    static std::expected<PairingCrypto, PairingCryptoError> make(std::string_view secretKeyBase64,
                                                                 ByteView sessionSalt);

    const SessionKey& sessionKey() const { return aead_.key(); }

    // --- Sealing. The four header values must be those the receiver will see.

    // A new buffer: ciphertext + tag (plaintext.size() + 16 bytes).
    std::expected<Bytes, PairingCryptoError> seal(ByteView plaintext, PacketChannel channel, uint32_t sequence,
                                                  uint8_t epoch, bool isHostToClient) const;

    // Appends ciphertext then tag to `to` (e.g. behind a packet header already
    // written there). Reserves room first; allocates nothing when `to` already
    // has the capacity. On failure `to` is left as it was. `plaintext` must not
    // point into `to`.
    std::expected<void, PairingCryptoError> sealAppending(ByteView plaintext, PacketChannel channel, uint32_t sequence,
                                                          uint8_t epoch, bool isHostToClient, Bytes& to) const;

    // Writes ciphertext + tag into caller storage: `out` must hold at least
    // plaintext.size() + 16 bytes (programming error otherwise). `out` may
    // begin exactly at plaintext.data() to seal in place; any other overlap is
    // not allowed.
    std::expected<void, PairingCryptoError> sealInto(ByteView plaintext, std::span<uint8_t> out, PacketChannel channel,
                                                     uint32_t sequence, uint8_t epoch, bool isHostToClient) const;

    // Seals buffer[offset, end) in place and appends the tag, so a datagram
    // built as header + plaintext becomes header + sealed payload without a
    // copy. offset > buffer.size() is a programming error. On failure the
    // buffer keeps its length but the bytes from `offset` on are unspecified.
    std::expected<void, PairingCryptoError> sealInPlace(Bytes& buffer, size_t offset, PacketChannel channel,
                                                        uint32_t sequence, uint8_t epoch, bool isHostToClient) const;

    // --- Opening. Nothing is returned unless the tag verifies.

    // Fails with invalidCiphertext when fewer than 16 bytes are given, with
    // authenticationFailure when the key, any byte or any header value differs.
    std::expected<Bytes, PairingCryptoError> open(ByteView ciphertextAndTag, PacketChannel channel, uint32_t sequence,
                                                  uint8_t epoch, bool isHostToClient) const;

    // Opens the sealed bytes that start `offset` bytes into `buffer` (e.g.
    // behind a 16-byte header). invalidCiphertext when offset is negative or
    // fewer than 16 bytes follow it.
    std::expected<Bytes, PairingCryptoError> open(ByteView buffer, long long offset, PacketChannel channel,
                                                  uint32_t sequence, uint8_t epoch, bool isHostToClient) const;

    // Writes the plaintext into caller storage and returns its length
    // (ciphertextAndTag.size() - 16). `out` must hold that many bytes
    // (programming error otherwise); it may begin exactly at
    // ciphertextAndTag.data() to open in place. On failure the bytes written
    // to `out` are zeroed, so unauthenticated plaintext never leaks; when
    // opening in place that destroys the sealed bytes.
    std::expected<size_t, PairingCryptoError> openInto(ByteView ciphertextAndTag, std::span<uint8_t> out,
                                                       PacketChannel channel, uint32_t sequence, uint8_t epoch,
                                                       bool isHostToClient) const;

    // --- Secrets and random bytes.

    // A new 32-byte secret as standard padded base64 (44 characters).
    static std::string generateSecretKeyBase64();
    // `count` random bytes; empty for count <= 0.
    static Bytes randomNonce(int count);
    // `count` bytes from the system's cryptographic source; empty for count <= 0.
    // Never falls back to a weaker generator: a failing source ends the process.
    static Bytes secureRandomBytes(int count);

    // --- Handshake proof: the full 32-byte HMAC-SHA256, keyed with the decoded secret.
    // v1 message: labelV1, u32 nonce length, nonce, u32 UTF-8 byte length of name, name.
    // v2 message: as v1 with labelV2, then timestampMs as big-endian int64.

    static std::expected<Bytes, PairingCryptoError> computeHandshakeHMAC(std::string_view secretKeyBase64,
                                                                         ByteView nonce, std::string_view deviceName);
    static std::expected<Bytes, PairingCryptoError> computeHandshakeHMACv2(std::string_view secretKeyBase64,
                                                                           ByteView nonce, std::string_view deviceName,
                                                                           int64_t timestampMs);
    // True only when `hmac` equals the expected code (constant-time compare).
    // Never fails: an invalid secret or an empty code gives false.
    static bool verifyHandshakeHMAC(std::string_view secretKeyBase64, ByteView nonce, std::string_view deviceName,
                                    ByteView hmac);
    static bool verifyHandshakeHMACv2(std::string_view secretKeyBase64, ByteView nonce, std::string_view deviceName,
                                      int64_t timestampMs, ByteView hmac);

  private:
    explicit PairingCrypto(const SessionKey& key) : aead_(AeadAlgorithm::chacha20Poly1305, key) {}

    Aead aead_;  // ChaCha20-Poly1305 under the session key
};

}  // namespace orvane
