#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode-aware text operations for window titles and app names, which may be
// in any script. All work on UTF-8 with ICU's root locale, so no user's
// language setting changes a result; bytes that are not well-formed UTF-8 are
// kept as they are. Bundle identifiers are ASCII and use asciiLowercased
// (core/common/TextUtilities.h) instead.
namespace orvane {

// The text in Unicode's composed normal form (NFC), so that texts equal by
// canonical equivalence ("é" as one scalar or as "e" and a combining accent)
// are equal byte for byte.
std::string unicodeComposed(std::string_view text);

// Full Unicode lower-casing ("ÉDITEUR" → "éditeur", "İ" → "i̇"), composed.
std::string unicodeLowercased(std::string_view text);

// Full Unicode upper-casing ("éclair" → "ÉCLAIR", "ß" → "SS"), composed.
std::string unicodeUppercased(std::string_view text);

// Whether the two texts are equal after full case folding and composition.
bool unicodeEqualsIgnoringCase(std::string_view a, std::string_view b);

// How many user-perceived characters (extended grapheme clusters) the text
// holds, counting no further than `atMost`.
size_t unicodeCharacterCount(std::string_view text, size_t atMost);

// The start of the text that holds its first `count` user-perceived
// characters (extended grapheme clusters), never cutting one; the whole text
// when it holds no more.
std::string_view unicodeCharacterPrefix(std::string_view text, size_t count);

}  // namespace orvane
