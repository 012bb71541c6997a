#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/Bytes.h"

namespace orvane {

// Standard base64 (RFC 4648 section 4) with padding, as JSON carries binary
// data, and the URL-safe alphabet (section 5) that the pairing link uses.
enum class Base64Alphabet { standard, url };

std::string base64Encode(ByteView bytes, Base64Alphabet alphabet = Base64Alphabet::standard, bool padded = true);

// Strict decoding: characters outside the alphabet (white space and line
// breaks included) refuse the whole text. Padding must be correct when present;
// `requirePadding` refuses unpadded text whose length is not a multiple of 4.
std::optional<Bytes> base64Decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard,
                                  bool requirePadding = true);

}  // namespace orvane
