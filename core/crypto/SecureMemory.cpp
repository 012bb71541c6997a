#include "core/crypto/SecureMemory.h"

#include <openssl/crypto.h>

namespace orvane {

void secureZero(std::span<uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace orvane
