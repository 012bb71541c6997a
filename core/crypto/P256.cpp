#include "core/crypto/P256.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "core/crypto/CryptoFailure.h"

namespace orvane {
namespace {

using crypto_detail::cryptoFatal;

using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

std::shared_ptr<evp_pkey_st> own(EVP_PKEY* key) { return {key, &EVP_PKEY_free}; }

EVP_PKEY* importPublic(ByteView x963) {
    PkeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    char group[] = "prime256v1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(x963.data()), x963.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) return nullptr;
    return key;
}

// Decoding already refuses points off the curve; the explicit check also
// covers the group order, so a key that slipped through is still refused.
bool isValidPublic(EVP_PKEY* key) {
    PkeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), &EVP_PKEY_CTX_free);
    return ctx && EVP_PKEY_public_check(ctx.get()) == 1;
}

}  // namespace

std::optional<P256::PublicKey> P256::PublicKey::fromX963(ByteView x963) {
    if (x963.size() != publicKeySize || x963[0] != 0x04) return std::nullopt;
    auto key = own(importPublic(x963));
    if (!key || !isValidPublic(key.get())) return std::nullopt;
    return PublicKey(std::move(key));
}

Bytes P256::PublicKey::x963() const {
    Bytes out(publicKeySize);
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(),
                                        &length) != 1 ||
        length != publicKeySize) {
        cryptoFatal("P-256 public key export failed");
    }
    return out;
}

P256::PrivateKey P256::PrivateKey::generate() {
    char group[] = "P-256";
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group);
    if (key == nullptr) cryptoFatal("P-256 key generation failed");
    return PrivateKey(own(key));
}

P256::PublicKey P256::PrivateKey::publicKey() const {
    // Same object: export writes only the public half.
    return PublicKey(key_);
}

std::optional<P256::SharedSecret> P256::PrivateKey::sharedSecret(const PublicKey& peer) const {
    PkeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr), &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.key_.get(), 1) != 1) {
        return std::nullopt;
    }
    SharedSecret secret{};
    size_t length = secret.size();
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) return std::nullopt;
    return secret;
}

}  // namespace orvane
