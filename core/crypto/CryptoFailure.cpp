#include "core/crypto/CryptoFailure.h"

#include <openssl/err.h>

#include <array>
#include <string>

#include "core/common/Check.h"

namespace orvane::crypto_detail {

void cryptoFatal(std::string_view what, std::source_location where) {
    std::string message = "crypto: " + std::string(what);
    std::array<char, 256> text{};
    while (const unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, text.data(), text.size());
        message += "; ";
        message += text.data();
    }
    detail::checkFailed(where.file_name(), static_cast<int>(where.line()), message);
}

namespace {
unsigned char placeholder = 0;
}

const unsigned char* nonNull(const unsigned char* data) { return data != nullptr ? data : &placeholder; }
unsigned char* nonNull(unsigned char* data) { return data != nullptr ? data : &placeholder; }

}  // namespace orvane::crypto_detail
