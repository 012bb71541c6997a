#include "core/crypto/SecureRandom.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "core/crypto/CryptoFailure.h"

namespace orvane {

void secureRandomFill(std::span<uint8_t> out) {
    // RAND_bytes takes an int count, so very large requests go in chunks.
    constexpr size_t chunk = size_t{1} << 30;
    for (size_t at = 0; at < out.size(); at += chunk) {
        const size_t length = std::min(chunk, out.size() - at);
        if (RAND_bytes(out.data() + at, static_cast<int>(length)) != 1) {
            crypto_detail::cryptoFatal(
                "the system's cryptographic random source failed; refusing to continue without secure random bytes");
        }
    }
}

Bytes secureRandom(size_t count) {
    Bytes out(count);
    secureRandomFill(out);
    return out;
}

}  // namespace orvane
