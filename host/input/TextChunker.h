#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Typed text as the event services take it: UTF-16, at most 16 code units per
// key event, and never a surrogate pair cut in two (a lone half types a
// replacement character). Pure.
struct TextChunker {
    static constexpr size_t chunkUnits = 16;

    // UTF-8 to UTF-16; an ill-formed sequence becomes U+FFFD.
    static std::u16string utf16(std::string_view utf8);
    // The text in chunks from the start: 16 units each, 15 when the 16th
    // would be a high surrogate with its low half still to come. 17 units
    // → 16 + 1; 17 units whose 16th is a high surrogate → 15 + 2.
    static std::vector<std::u16string_view> chunks(std::u16string_view text);
};

}  // namespace orvane
