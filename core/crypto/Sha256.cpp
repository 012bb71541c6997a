#include "core/crypto/Sha256.h"

#include <openssl/evp.h>

#include "core/crypto/CryptoFailure.h"

namespace orvane {
namespace {

using crypto_detail::cryptoFatal;

const EVP_MD* sha256Algorithm() {
    // Fetched once: an implicit fetch on every call would cost a locked lookup.
    static const EVP_MD* md = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (fetched == nullptr) cryptoFatal("SHA-256 is not available");
        return fetched;
    }();
    return md;
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Digest Sha256::hash(ByteView data) {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(crypto_detail::nonNull(data.data()), data.size(), digest.data(), &length, sha256Algorithm(),
                   nullptr) != 1) {
        cryptoFatal("SHA-256 failed");
    }
    return digest;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex2(ctx_.get(), sha256Algorithm(), nullptr) != 1) cryptoFatal("SHA-256 init failed");
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(ByteView data) {
    if (data.empty()) return;
    if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) cryptoFatal("SHA-256 update failed");
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 ||
        EVP_DigestInit_ex2(ctx_.get(), nullptr, nullptr) != 1) {
        cryptoFatal("SHA-256 final failed");
    }
    return digest;
}

}  // namespace orvane
