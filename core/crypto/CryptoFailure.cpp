#include "core/crypto/CryptoFailure.h"

#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>

namespace orvane::crypto_detail {

void cryptoFatal(std::string_view what) {
    std::fprintf(stderr, "orvane crypto: fatal: %.*s\n", static_cast<int>(what.size()), what.data());
    ERR_print_errors_fp(stderr);
    std::fflush(stderr);
    std::abort();
}

namespace {
unsigned char placeholder = 0;
}

const unsigned char* nonNull(const unsigned char* data) { return data != nullptr ? data : &placeholder; }
unsigned char* nonNull(unsigned char* data) { return data != nullptr ? data : &placeholder; }

}  // namespace orvane::crypto_detail
