#include "core/common/UrlComponents.h"

#include <algorithm>

namespace orvane {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Characters a URL may hold outside percent escapes (RFC 3986 section 2), brackets
// aside: unreserved, sub-delims and the general delimiters that split the parts.
bool isURLCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    return std::string_view("-._~!$&'()*+,;=:/?#@").find(c) != std::string_view::npos;
}

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) return false;
    return std::all_of(scheme.begin(), scheme.end(),
                       [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Checks the URL as a whole: allowed characters, complete percent escapes, at most one
// fragment, and brackets only inside the authority (an IPv6 literal host).
bool isWellFormedURL(std::string_view url) {
    const size_t schemeEnd = url.find(':');
    const size_t firstDelimiter = url.find_first_of("/?#");
    if (schemeEnd == url.npos || schemeEnd > firstDelimiter || !isValidScheme(url.substr(0, schemeEnd))) return false;

    const bool hasAuthority = url.substr(schemeEnd + 1).starts_with("//");
    const size_t authorityStart = schemeEnd + 3;
    const size_t authorityEnd = hasAuthority ? std::min(url.find_first_of("/?#", authorityStart), url.size()) : 0;
    bool inFragment = false;
    for (size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '%') {
            if (i + 2 >= url.size() || !isHexDigit(url[i + 1]) || !isHexDigit(url[i + 2])) return false;
            i += 2;
        } else if (c == '[' || c == ']') {
            if (!hasAuthority || i < authorityStart || i >= authorityEnd) return false;
        } else if (c == '#') {
            if (inFragment) return false;
            inFragment = true;
        } else if (!isURLCharacter(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
    if (!isWellFormedURL(text)) return std::nullopt;
    UrlComponents components{.scheme = std::string(text.substr(0, text.find(':')))};
    const size_t queryStart = text.find('?');
    const size_t fragmentStart = text.find('#');
    if (queryStart != text.npos && queryStart < fragmentStart) {
        const size_t queryEnd = fragmentStart == text.npos ? text.size() : fragmentStart;
        components.query = std::string(text.substr(queryStart + 1, queryEnd - queryStart - 1));
    }
    return components;
}

// Only complete escapes reach the decoding here: the URL was checked.
std::vector<UrlQueryItem> UrlComponents::queryItems() const {
    std::vector<UrlQueryItem> items;
    if (!query || query->empty()) return items;
    std::string_view rest = *query;
    while (true) {
        const size_t ampersand = rest.find('&');
        const std::string_view item = rest.substr(0, ampersand);
        const size_t equals = item.find('=');
        UrlQueryItem& added = items.emplace_back(UrlQueryItem{.name = *percentDecoded(item.substr(0, equals))});
        if (equals != item.npos) added.value = *percentDecoded(item.substr(equals + 1));
        if (ampersand == rest.npos) return items;
        rest.remove_prefix(ampersand + 1);
    }
}

std::string percentEncodedQueryComponent(std::string_view text) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (isUnreserved(c)) {
            out.push_back(c);
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(hexDigits[byte >> 4]);
        out.push_back(hexDigits[byte & 0x0F]);
    }
    return out;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return std::nullopt;
        decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return decoded;
}

}  // namespace orvane
