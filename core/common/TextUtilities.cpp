#include "core/common/TextUtilities.h"

#include <array>
#include <charconv>
#include <span>

#include <fmt/format.h>

#include "core/common/Utf8.h"

namespace orvane {

namespace {

// The space separators and the tab come first: they alone are white space
// without line breaks.
constexpr std::array<std::string_view, 25> blanks = {
    " ",
    "\t",
    "\xC2\xA0",
    "\xE1\x9A\x80",
    "\xE2\x80\x80",
    "\xE2\x80\x81",
    "\xE2\x80\x82",
    "\xE2\x80\x83",
    "\xE2\x80\x84",
    "\xE2\x80\x85",
    "\xE2\x80\x86",
    "\xE2\x80\x87",
    "\xE2\x80\x88",
    "\xE2\x80\x89",
    "\xE2\x80\x8A",
    "\xE2\x80\xAF",
    "\xE2\x81\x9F",
    "\xE3\x80\x80",
    "\n",
    "\v",
    "\f",
    "\r",
    "\xC2\x85",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
};
constexpr size_t whitespaceCount = 18;

using BlankSet = std::span<const std::string_view>;

bool dropBlankPrefix(std::string_view& text, BlankSet set) {
    for (auto blank : set) {
        if (text.starts_with(blank)) {
            text.remove_prefix(blank.size());
            return true;
        }
    }
    return false;
}

bool dropBlankSuffix(std::string_view& text, BlankSet set) {
    for (auto blank : set) {
        if (text.ends_with(blank)) {
            text.remove_suffix(blank.size());
            return true;
        }
    }
    return false;
}

std::string_view trimmed(std::string_view text, BlankSet set) {
    while (dropBlankPrefix(text, set)) {}
    while (dropBlankSuffix(text, set)) {}
    return text;
}

}  // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) { return trimmed(text, blanks); }

std::string_view trimmedWhitespace(std::string_view text) {
    return trimmed(text, BlankSet(blanks).first(whitespaceCount));
}

std::string asciiLowercased(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return lower;
}

std::vector<std::string_view> splitOnSpacesAndTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

std::string asciiUppercased(std::string_view text) {
    std::string upper(text);
    for (auto& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return upper;
}

std::optional<int64_t> parseDecimalInt64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // from_chars takes a minus sign but not a plus sign.
    const std::string_view number = text.front() == '+' ? digits : text;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::string escapeControlCharacters(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        switch (character) {
            case '\n': escaped += "\\n"; continue;
            case '\r': escaped += "\\r"; continue;
            case '\t': escaped += "\\t"; continue;
            case '\\': escaped += "\\\\"; continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            escaped += fmt::format("\\x{:02x}", byte);
        } else {
            escaped += character;
        }
    }
    return escaped;
}

bool containsLayoutControl(std::string_view text) {
    const ByteView bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    for (size_t at = 0; at < bytes.size();) {
        const auto scalar = utf8::decodeScalar(bytes, at);
        if (!scalar) return true;
        const char32_t c = scalar->value;
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const bool separator = c == 0x2028 || c == 0x2029;
        const bool bidi =
            c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (control || separator || bidi) return true;
        at += scalar->length;
    }
    return false;
}

}  // namespace orvane
