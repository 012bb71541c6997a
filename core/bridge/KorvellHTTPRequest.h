#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/common/Bytes.h"

namespace orvane {

// One request of the companion HTTP API, as the handlers see it: method
// upper-cased, header names lower-cased, the query decoded. The request
// target is kept as it stood in the request line, since that exact text is
// what a companion signs.
struct KorvellHTTPRequest {
    std::string method{};        // upper case (ASCII)
    std::string pathAndQuery{};  // the request target as received
    std::string path{};          // the target up to its first "?"; never percent-decoded
    std::map<std::string, std::string> queryItems{};
    std::map<std::string, std::string> headers{};  // names in lower case, values trimmed
    Bytes body{};

    // Builds a normalised request. The query after the first "?" splits at
    // "&"; a piece loses its leading "=" characters (one left empty is
    // dropped), then splits at its next "=" into key and value (no "=": empty value).
    // Both are decoded alike: "+" becomes a blank, then "%XX" escapes are
    // decoded as UTF-8, and a text that fails to decode stays as it was after
    // the "+" step. A later equal key wins. So "%2B" arrives as "+" and a
    // literal "+" as a blank. When two header names become equal once
    // lower-cased, the value of the name that sorts last wins.
    [[nodiscard]] static KorvellHTTPRequest make(std::string_view method, std::string_view pathAndQuery,
                                                 const std::map<std::string, std::string>& headers, Bytes body);

    // The value of a header, looked up by its name in any letter case.
    [[nodiscard]] const std::string* header(std::string_view name) const;
    // The value of a query item, or nothing.
    [[nodiscard]] const std::string* queryItem(std::string_view name) const;

    friend bool operator==(const KorvellHTTPRequest&, const KorvellHTTPRequest&) = default;
};

}  // namespace orvane
