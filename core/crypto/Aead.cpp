#include "core/crypto/Aead.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "core/common/Check.h"
#include "core/crypto/CryptoFailure.h"
#include "core/crypto/SecureMemory.h"

namespace orvane {
namespace {

using crypto_detail::cryptoFatal;
using crypto_detail::nonNull;

void requireNonce(ByteView nonce) {
    ORVANE_CHECK(nonce.size() == Aead::nonceSize) << "AEAD nonce must be 12 bytes, got " << nonce.size();
}

// EVP_CipherUpdate counts in int; feed very large inputs in chunks.
bool update(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length) {
    constexpr size_t chunk = size_t{1} << 30;
    for (size_t at = 0; at < length;) {
        const int step = static_cast<int>(std::min(chunk, length - at));
        int written = 0;
        if (EVP_CipherUpdate(ctx, out == nullptr ? nullptr : out + at, &written, in + at, step) != 1) return false;
        at += static_cast<size_t>(step);
    }
    return true;
}

// One cipher context per thread, algorithm and direction, created with its
// cipher once, that keeps the key it was last given: a call under that key
// again loads only the nonce, as a sender sealing datagram after datagram
// under one session key does, and skips the key setup and the library's
// parameter handling that a key load costs. Another key is loaded first.
class ThreadCipherContexts {
  public:
    ~ThreadCipherContexts() {
        for (Slot& slot : slots_) {
            EVP_CIPHER_CTX_free(slot.ctx);
            secureZero(slot.key);
        }
    }

    // The context of `algorithm` for sealing (`encrypt` 1) or opening (0),
    // keyed with `key` and set to `nonce`, with `associatedData` fed in;
    // null when the library failed.
    EVP_CIPHER_CTX* begin(AeadAlgorithm algorithm, int encrypt, const Aead::Key& key, ByteView nonce,
                          ByteView associatedData) {
        Slot& slot = slots_[static_cast<size_t>(algorithm) * 2 + (encrypt != 0 ? 1 : 0)];
        if (slot.ctx == nullptr) slot.ctx = create(algorithm, encrypt);
        const bool sameKey = slot.keyed && CRYPTO_memcmp(slot.key.data(), key.data(), Aead::keySize) == 0;
        if (EVP_CipherInit_ex2(slot.ctx, nullptr, sameKey ? nullptr : key.data(), nonce.data(), encrypt, nullptr) !=
            1) {
            slot.keyed = false;
            return nullptr;
        }
        if (!sameKey) {
            slot.key = key;
            slot.keyed = true;
        }
        if (!associatedData.empty() && !update(slot.ctx, nullptr, associatedData.data(), associatedData.size())) {
            return nullptr;
        }
        return slot.ctx;
    }

  private:
    struct Slot {
        EVP_CIPHER_CTX* ctx = nullptr;
        Aead::Key key{};  // the key loaded into ctx, when keyed
        bool keyed = false;
    };

    static EVP_CIPHER_CTX* create(AeadAlgorithm algorithm, int encrypt) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        const EVP_CIPHER* cipher =
            algorithm == AeadAlgorithm::chacha20Poly1305 ? EVP_chacha20_poly1305() : EVP_aes_256_gcm();
        if (ctx == nullptr || cipher == nullptr ||
            EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt, nullptr) != 1) {
            cryptoFatal("AEAD cipher context could not be created");
        }
        return ctx;
    }

    std::array<Slot, 4> slots_{};
};

EVP_CIPHER_CTX* begin(AeadAlgorithm algorithm, const Aead::Key& key, ByteView nonce, ByteView associatedData,
                      int encrypt) {
    thread_local ThreadCipherContexts contexts;
    return contexts.begin(algorithm, encrypt, key, nonce, associatedData);
}

}  // namespace

Aead::Aead(AeadAlgorithm algorithm, const Key& key) : algorithm_(algorithm), key_(key) {}

Aead::Aead(AeadAlgorithm algorithm, ByteView key) : algorithm_(algorithm) {
    ORVANE_CHECK(key.size() == keySize) << "AEAD key must be 32 bytes, got " << key.size();
    std::memcpy(key_.data(), key.data(), keySize);
}

Aead::~Aead() { secureZero(key_); }

std::expected<void, AeadError> Aead::sealInto(ByteView nonce, ByteView associatedData, ByteView plaintext,
                                              std::span<uint8_t> out) const {
    requireNonce(nonce);
    ORVANE_CHECK(out.size() >= plaintext.size() + tagSize) << "AEAD output too small for seal";
    EVP_CIPHER_CTX* ctx = begin(algorithm_, key_, nonce, associatedData, 1);
    int finalLength = 0;
    uint8_t* tag = out.data() + plaintext.size();
    if (ctx == nullptr || !update(ctx, out.data(), plaintext.data(), plaintext.size()) ||
        EVP_CipherFinal_ex(ctx, tag, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize), tag) != 1) {
        return std::unexpected(AeadError::cipherFailure);
    }
    return {};
}

std::expected<void, AeadError> Aead::sealAppending(ByteView nonce, ByteView associatedData, ByteView plaintext,
                                                   Bytes& to) const {
    const size_t start = to.size();
    to.resize(start + plaintext.size() + tagSize);
    auto sealed = sealInto(nonce, associatedData, plaintext, std::span<uint8_t>(to).subspan(start));
    if (!sealed) to.resize(start);
    return sealed;
}

std::expected<Bytes, AeadError> Aead::seal(ByteView nonce, ByteView associatedData, ByteView plaintext) const {
    Bytes out(plaintext.size() + tagSize);
    auto sealed = sealInto(nonce, associatedData, plaintext, out);
    if (!sealed) return std::unexpected(sealed.error());
    return out;
}

std::expected<size_t, AeadError> Aead::openInto(ByteView nonce, ByteView associatedData, ByteView sealed,
                                                std::span<uint8_t> out) const {
    requireNonce(nonce);
    if (sealed.size() < tagSize) return std::unexpected(AeadError::tooShort);
    const size_t length = sealed.size() - tagSize;
    ORVANE_CHECK(out.size() >= length) << "AEAD output too small for open";
    // Copy the tag first: opening in place overwrites nothing past `length`,
    // but the library wants a writable buffer for it.
    std::array<uint8_t, tagSize> tag;
    std::memcpy(tag.data(), sealed.data() + length, tagSize);
    EVP_CIPHER_CTX* ctx = begin(algorithm_, key_, nonce, associatedData, 0);
    if (ctx == nullptr || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize), tag.data()) != 1 ||
        !update(ctx, out.data(), sealed.data(), length)) {
        OPENSSL_cleanse(out.data(), length);
        return std::unexpected(AeadError::cipherFailure);
    }
    uint8_t finalBlock[16];
    int finalLength = 0;
    if (EVP_CipherFinal_ex(ctx, finalBlock, &finalLength) != 1) {
        OPENSSL_cleanse(out.data(), length);
        return std::unexpected(AeadError::authenticationFailure);
    }
    return length;
}

std::expected<Bytes, AeadError> Aead::open(ByteView nonce, ByteView associatedData, ByteView sealed) const {
    if (sealed.size() < tagSize) return std::unexpected(AeadError::tooShort);
    Bytes out(sealed.size() - tagSize);
    auto opened = openInto(nonce, associatedData, sealed, out);
    if (!opened) return std::unexpected(opened.error());
    return out;
}

}  // namespace orvane
