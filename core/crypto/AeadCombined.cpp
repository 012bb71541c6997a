#include "core/crypto/AeadCombined.h"

#include "core/crypto/SecureRandom.h"

namespace orvane {

std::expected<Bytes, AeadError> AeadCombined::seal(const Aead& aead, ByteView plaintext) {
    Bytes box = secureRandom(Aead::nonceSize);
    box.reserve(overhead + plaintext.size());
    const Bytes nonce(box.begin(), box.end());
    if (auto sealed = aead.sealAppending(nonce, {}, plaintext, box); !sealed) return std::unexpected(sealed.error());
    return box;
}

std::expected<Bytes, AeadError> AeadCombined::open(const Aead& aead, ByteView box) {
    if (box.size() < overhead) return std::unexpected(AeadError::tooShort);
    return aead.open(box.first(Aead::nonceSize), {}, box.subspan(Aead::nonceSize));
}

}  // namespace orvane
