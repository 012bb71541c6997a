#include "core/crypto/Hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "core/common/Check.h"
#include "core/crypto/CryptoFailure.h"

namespace orvane {
namespace {

using crypto_detail::cryptoFatal;
using crypto_detail::nonNull;

EVP_KDF* hkdfAlgorithm() {
    static EVP_KDF* kdf = [] {
        EVP_KDF* fetched = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
        if (fetched == nullptr) cryptoFatal("HKDF is not available");
        return fetched;
    }();
    return kdf;
}

OSSL_PARAM octets(const char* name, ByteView bytes) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<unsigned char*>(nonNull(bytes.data())), bytes.size());
}

}  // namespace

void Hkdf::sha256Into(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::span<uint8_t> out) {
    ORVANE_CHECK(out.size() <= maxOutputSize) << "HKDF-SHA256 output longer than 8160 bytes: " << out.size();
    if (out.empty()) return;
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(hkdfAlgorithm()), &EVP_KDF_CTX_free);
    if (!ctx) cryptoFatal("HKDF context allocation failed");
    char digest[] = "SHA256";
    OSSL_PARAM params[5];
    size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial);
    // An absent salt is the RFC's string of HashLen zeros; OpenSSL treats an
    // empty one the same way, but leave it out to be plain about it.
    if (!salt.empty()) params[count++] = octets(OSSL_KDF_PARAM_SALT, salt);
    params[count++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[count] = OSSL_PARAM_construct_end();
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) cryptoFatal("HKDF-SHA256 failed");
}

Bytes Hkdf::sha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, size_t length) {
    ORVANE_CHECK(length <= maxOutputSize) << "HKDF-SHA256 output longer than 8160 bytes: " << length;
    Bytes out(length);
    sha256Into(inputKeyMaterial, salt, info, out);
    return out;
}

}  // namespace orvane
