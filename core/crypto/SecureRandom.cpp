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

std::string randomUUIDString() {
    uint8_t bytes[16];
    secureRandomFill(bytes);
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

Bytes secureRandom(size_t count) {
    Bytes out(count);
    secureRandomFill(out);
    return out;
}

}  // namespace orvane
