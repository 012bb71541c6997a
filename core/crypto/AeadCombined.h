#pragma once

#include <cstddef>
#include <expected>

#include "core/common/Bytes.h"
#include "core/crypto/Aead.h"

namespace orvane {

// A sealed box in its combined form, the one that carries its own nonce:
//   nonce (12) | ciphertext (as long as the plaintext) | tag (16)
// sealed without associated data under a fresh random nonce. Signalling
// envelopes and the beacon file travel this way.
struct AeadCombined {
    static constexpr size_t overhead = Aead::nonceSize + Aead::tagSize;

    static std::expected<Bytes, AeadError> seal(const Aead& aead, ByteView plaintext);
    // tooShort for fewer than `overhead` bytes.
    static std::expected<Bytes, AeadError> open(const Aead& aead, ByteView box);
};

}  // namespace orvane
