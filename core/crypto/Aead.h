#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "core/common/Bytes.h"

namespace orvane {

enum class AeadAlgorithm {
    chacha20Poly1305,  // RFC 8439
    aes256Gcm,         // NIST SP 800-38D
};

enum class AeadError {
    tooShort,               // fewer sealed bytes than the 16-byte tag
    authenticationFailure,  // the tag did not verify
    cipherFailure,          // the library failed (allocation and the like)
};

// Authenticated encryption with a 32-byte key, a 12-byte nonce, associated
// data and a 16-byte tag. The sealed form is ciphertext (as long as the
// plaintext) then tag; the nonce travels however the caller decides.
//
// An Aead is a small immutable value (algorithm and key) and may be shared
// between threads. The OpenSSL cipher contexts live one per thread, algorithm
// and direction and are reused for every call, so a seal or open costs no
// allocation and no algorithm lookup; each keeps the key it was last given,
// so calls under one key load only the nonce.
//
// A nonce of another size than 12 bytes, or an output of an *Into function
// too small for its result, is a programming error (ORVANE_CHECK); nothing
// throws.
class Aead {
  public:
    static constexpr size_t keySize = 32;
    static constexpr size_t nonceSize = 12;
    static constexpr size_t tagSize = 16;
    using Key = std::array<uint8_t, keySize>;

    Aead(AeadAlgorithm algorithm, const Key& key);
    // `key` must be exactly 32 bytes (a programming error otherwise).
    Aead(AeadAlgorithm algorithm, ByteView key);
    Aead(const Aead&) = default;
    Aead& operator=(const Aead&) = default;
    ~Aead();  // wipes the key

    AeadAlgorithm algorithm() const { return algorithm_; }
    const Key& key() const { return key_; }

    // Writes ciphertext + tag to out[0, plaintext.size() + 16). `out` may
    // start exactly at plaintext.data() (sealing in place); no other overlap.
    std::expected<void, AeadError> sealInto(ByteView nonce, ByteView associatedData, ByteView plaintext,
                                            std::span<uint8_t> out) const;
    // Appends ciphertext + tag to `to`; allocates only when `to` lacks the
    // capacity. On failure `to` is left as it was. `plaintext` must not point
    // into `to`.
    std::expected<void, AeadError> sealAppending(ByteView nonce, ByteView associatedData, ByteView plaintext,
                                                 Bytes& to) const;
    std::expected<Bytes, AeadError> seal(ByteView nonce, ByteView associatedData, ByteView plaintext) const;

    // Verifies and decrypts `sealed` (ciphertext + tag) into
    // out[0, sealed.size() - 16) and returns that length. `out` may start
    // exactly at sealed.data() (opening in place). On failure whatever was
    // written to `out` is zeroed.
    std::expected<size_t, AeadError> openInto(ByteView nonce, ByteView associatedData, ByteView sealed,
                                              std::span<uint8_t> out) const;
    std::expected<Bytes, AeadError> open(ByteView nonce, ByteView associatedData, ByteView sealed) const;

  private:
    AeadAlgorithm algorithm_;
    Key key_{};
};

}  // namespace orvane
