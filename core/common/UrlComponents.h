#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One item of a URL's query: the text between two "&", split at its first "=".
struct UrlQueryItem {
    std::string name{};                  // percent-decoded
    std::optional<std::string> value{};  // percent-decoded; absent when the item has no "="

    friend bool operator==(const UrlQueryItem&, const UrlQueryItem&) = default;
};

// The parts of an absolute URL that links and settings are read from. The one
// place that decides whether a text is a URL at all, so that every reader
// refuses the same texts.
struct UrlComponents {
    std::string scheme{};                // as written, case kept
    std::optional<std::string> query{};  // without its "?"; absent when no "?" comes before the fragment

    // Nothing unless the text is a well-formed absolute URL (RFC 3986): a
    // scheme of a letter then letters, digits, "+", "-" or "." ending at the
    // first ":", then only unreserved characters, sub-delims, the general
    // delimiters and complete percent escapes, at most one "#", and "[" or "]"
    // only inside an authority (an IPv6 literal host). Blanks count as
    // malformed; callers trim first where a link may carry them around it.
    [[nodiscard]] static std::optional<UrlComponents> parse(std::string_view text);

    // The query split at every "&", each item at its first "=", names and
    // values percent-decoded. A "+" stays a "+": only HTML forms mean a blank
    // by it. An absent or empty query has no items.
    [[nodiscard]] std::vector<UrlQueryItem> queryItems() const;

    friend bool operator==(const UrlComponents&, const UrlComponents&) = default;
};

// A name or value as query data (RFC 3986 section 2.3): the unreserved
// characters (letters, digits, "-", ".", "_", "~") stay as they are and every
// other byte becomes "%XX" with upper-case hex, so "&", "=", "+", "#" and
// blanks can never change how the query splits. queryItems() reads it back.
std::string percentEncodedQueryComponent(std::string_view text);

// The text with every "%XX" escape replaced by its byte; nothing when a "%"
// is not followed by two hexadecimal digits. The bytes that come out are not
// checked: a caller that wants UTF-8 checks them itself.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace orvane
