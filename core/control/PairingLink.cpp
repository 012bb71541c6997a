#include "core/control/PairingLink.h"

#include <algorithm>

#include "core/common/Base64.h"
#include "core/common/JsonCodingDetail.h"
#include "core/common/TextUtilities.h"
#include "core/control/HostEndpointRecord.h"

namespace orvane {

namespace PairingLink {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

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

std::string percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

}  // namespace

std::string encodePayload(ByteView bytes) { return base64Encode(bytes, Base64Alphabet::url, /*padded=*/false); }

std::optional<Bytes> decodePayload(std::string_view text) {
    std::string standard(text);
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    standard.append((4 - standard.size() % 4) % 4, '=');
    return base64Decode(standard, Base64Alphabet::standard, /*requirePadding=*/true);
}

std::optional<std::string> payloadParameter(std::string_view link) {
    const std::string_view url = trimmedWhitespaceAndNewlines(link);
    if (!isWellFormedURL(url)) return std::nullopt;
    if (asciiLowercased(url.substr(0, url.find(':'))) != scheme) return std::nullopt;

    const size_t queryStart = url.find('?');
    const size_t fragmentStart = url.find('#');
    if (queryStart == url.npos || queryStart > fragmentStart) return std::nullopt;
    std::string_view query =
        url.substr(queryStart + 1, fragmentStart == url.npos ? url.npos : fragmentStart - queryStart - 1);

    while (true) {
        const size_t ampersand = query.find('&');
        const std::string_view item = query.substr(0, ampersand);
        const size_t equals = item.find('=');
        if (percentDecoded(item.substr(0, equals)) == payloadItemName) {
            if (equals == item.npos) return std::nullopt;
            std::string value = percentDecoded(item.substr(equals + 1));
            if (value.empty()) return std::nullopt;
            return value;
        }
        if (ampersand == query.npos) return std::nullopt;
        query.remove_prefix(ampersand + 1);
    }
}

}  // namespace PairingLink

std::string HostEndpointRecord::toPairingURI() const {
    auto text = json::encodeJsonText(encodeHostEndpointRecord(*this, /*dateEpochOffsetSeconds=*/0));
    if (!text) return "";
    return std::string(PairingLink::prefix) + PairingLink::encodePayload(asBytes(*text));
}

std::optional<HostEndpointRecord> HostEndpointRecord::fromPairingURI(std::string_view link) {
    auto payload = PairingLink::payloadParameter(link);
    if (!payload) return std::nullopt;
    auto bytes = PairingLink::decodePayload(*payload);
    if (!bytes) return std::nullopt;
    auto parsed = json::parseJsonText(toString(*bytes));
    if (!parsed) return std::nullopt;
    auto record = decodeHostEndpointRecord(*parsed, /*dateEpochOffsetSeconds=*/0);
    if (!record) return std::nullopt;
    return std::move(*record);
}

}  // namespace orvane
