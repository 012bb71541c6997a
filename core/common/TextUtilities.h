#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The text without white space and line breaks at either end. Counts as blank: the
// ASCII ones (space, tab, LF, VT, FF, CR), NEL, no-break space, the Unicode space
// separators and the line and paragraph separators, all as UTF-8.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);
// The same with only white space trimmed: the space separators and the tab.
// Line breaks (LF, VT, FF, CR, NEL and the line and paragraph separators)
// stay at either end.
std::string_view trimmedWhitespace(std::string_view text);

// The text with ASCII letters lower-cased; other bytes, UTF-8 included, are kept.
// Enough for addresses, schemes and system names, which are ASCII.
std::string asciiLowercased(std::string_view text);
// The same for upper case: HTTP methods and other ASCII tokens.
std::string asciiUppercased(std::string_view text);

// The fields of a line, separated by runs of ASCII spaces and tabs; none is
// empty. For the space-separated lines of system files (mount tables, XPM).
std::vector<std::string_view> splitOnSpacesAndTabs(std::string_view line);

// A signed 64-bit decimal integer: one optional "+" or "-", then one or more
// ASCII digits and nothing else (no blanks), within the type's range.
std::optional<int64_t> parseDecimalInt64(std::string_view text);

// The text with line feeds, tabs, carriage returns, escape and every other
// C0 or DEL byte written as "\n", "\t", "\r" or "\xNN"; backslashes doubled.
// What a peer or a file supplied can then neither end a log line nor move a
// terminal's cursor.
std::string escapeControlCharacters(std::string_view text);

// Whether the text holds a character that acts on how the text around it is
// shown instead of showing itself: a C0 or C1 control, DEL, the line and
// paragraph separators, or a bidirectional mark, embedding, override or
// isolate (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
// Ill-formed UTF-8 counts too. A name that holds one can make a listing,
// a log line or a notification show another name than the real one.
bool containsLayoutControl(std::string_view text);

}  // namespace orvane
