#include "core/crypto/Hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "core/crypto/CryptoFailure.h"

namespace orvane {
namespace {

using crypto_detail::cryptoFatal;
using crypto_detail::nonNull;

EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* mac = [] {
        EVP_MAC* fetched = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (fetched == nullptr) cryptoFatal("HMAC is not available");
        return fetched;
    }();
    return mac;
}

void initialise(EVP_MAC_CTX* ctx, ByteView key) {
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // A non-null key pointer even for the empty key: null means "keep the old key".
    if (EVP_MAC_init(ctx, nonNull(key.data()), key.size(), params) != 1) cryptoFatal("HMAC-SHA256 init failed");
}

}  // namespace

void Hmac::Free::operator()(evp_mac_ctx_st* ctx) const { EVP_MAC_CTX_free(ctx); }

Hmac::Code Hmac::sha256(ByteView key, ByteView message) {
    Hmac hmac(key);
    hmac.update(message);
    return hmac.finish();
}

Hmac::Hmac(ByteView key) : ctx_(EVP_MAC_CTX_new(hmacAlgorithm())) {
    if (!ctx_) cryptoFatal("HMAC context allocation failed");
    initialise(ctx_.get(), key);
}

Hmac::Hmac(Hmac&&) noexcept = default;
Hmac& Hmac::operator=(Hmac&&) noexcept = default;
Hmac::~Hmac() = default;

void Hmac::update(ByteView data) {
    if (data.empty()) return;
    if (EVP_MAC_update(ctx_.get(), data.data(), data.size()) != 1) cryptoFatal("HMAC-SHA256 update failed");
}

Hmac::Code Hmac::finish() {
    Code code{};
    size_t length = 0;
    if (EVP_MAC_final(ctx_.get(), code.data(), &length, code.size()) != 1 || length != code.size()) {
        cryptoFatal("HMAC-SHA256 final failed");
    }
    // Re-arm with the stored key so the object can be used again.
    if (EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1) cryptoFatal("HMAC-SHA256 re-init failed");
    return code;
}

}  // namespace orvane
