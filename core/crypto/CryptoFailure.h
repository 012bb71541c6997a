#pragma once

#include <source_location>
#include <string_view>

namespace orvane::crypto_detail {

// Ends the process like a failed ORVANE_CHECK, with `what` and OpenSSL's
// error queue in the message. Used only where the library fails for reasons
// no input can cause (memory exhaustion, a missing algorithm) and no safe way
// to continue exists.
[[noreturn]] void cryptoFatal(std::string_view what, std::source_location where = std::source_location::current());

// A pointer that is never null, for OpenSSL calls that take (pointer, length)
// and refuse a null pointer even when the length is zero.
const unsigned char* nonNull(const unsigned char* data);
unsigned char* nonNull(unsigned char* data);

}  // namespace orvane::crypto_detail
