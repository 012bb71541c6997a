#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Bytes.h"

namespace orvane::utf8 {

// One well-formed UTF-8 sequence: its scalar value and its length in bytes.
struct Scalar {
    char32_t value = 0;
    size_t length = 0;
};

// The scalar that starts at `at`, or nothing when the bytes there are not a
// well-formed sequence (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence). `at` must be below bytes.size().
std::optional<Scalar> decodeScalar(ByteView bytes, size_t at);

bool isValid(ByteView bytes);

// The text with each byte that starts no well-formed sequence replaced by
// U+FFFD, so that it encodes as JSON and compares as text; well-formed text
// comes back unchanged.
std::string wellFormed(std::string_view text);

// The bytes of U+FFFD, which stands in for an ill-formed sequence.
inline constexpr uint8_t replacementCharacter[3] = {0xEF, 0xBF, 0xBD};

}  // namespace orvane::utf8
