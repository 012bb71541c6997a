#include "core/bridge/KorvellHTTPRequest.h"

#include <algorithm>

#include "core/common/TextUtilities.h"
#include "core/common/UrlComponents.h"
#include "core/common/Utf8.h"

namespace orvane {

namespace {

// "+" means a blank in a form-encoded query; it is replaced before the
// escapes are decoded, so an escaped "%2B" survives as a plus.
std::string decodedQueryText(std::string_view text) {
    std::string blanked(text);
    std::ranges::replace(blanked, '+', ' ');
    auto decoded = percentDecoded(blanked);
    if (!decoded || !utf8::isValid(asBytes(*decoded))) return blanked;
    return std::move(*decoded);
}

std::map<std::string, std::string> decodedQuery(std::string_view query) {
    std::map<std::string, std::string> items;
    while (!query.empty()) {
        const size_t ampersand = query.find('&');
        std::string_view piece = query.substr(0, ampersand);
        query = ampersand == query.npos ? std::string_view{} : query.substr(ampersand + 1);
        // A piece of "=" characters alone names nothing, like an empty one.
        piece.remove_prefix(std::min(piece.find_first_not_of('='), piece.size()));
        if (piece.empty()) continue;
        const size_t equals = piece.find('=');
        const std::string_view key = piece.substr(0, equals);
        const std::string_view value = equals == piece.npos ? std::string_view{} : piece.substr(equals + 1);
        items.insert_or_assign(decodedQueryText(key), decodedQueryText(value));
    }
    return items;
}

template <class Map>
const std::string* find(const Map& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

KorvellHTTPRequest KorvellHTTPRequest::make(std::string_view method, std::string_view pathAndQuery,
                                            const std::map<std::string, std::string>& headers, Bytes body) {
    KorvellHTTPRequest request{.method = asciiUppercased(method), .pathAndQuery = std::string(pathAndQuery)};
    for (const auto& [name, value] : headers) request.headers.insert_or_assign(asciiLowercased(name), value);
    const size_t question = pathAndQuery.find('?');
    request.path = std::string(pathAndQuery.substr(0, question));
    if (question != pathAndQuery.npos) request.queryItems = decodedQuery(pathAndQuery.substr(question + 1));
    request.body = std::move(body);
    return request;
}

const std::string* KorvellHTTPRequest::header(std::string_view name) const {
    return find(headers, asciiLowercased(name));
}

const std::string* KorvellHTTPRequest::queryItem(std::string_view name) const {
    return find(queryItems, std::string(name));
}

}  // namespace orvane
