#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"

namespace orvane {

// Extra header fields of a response, written in the map's order.
using KorvellHTTPHeaders = std::map<std::string, std::string>;

// One answer of the companion HTTP API: always JSON, always the last thing
// on its connection ("Connection: close"), so there is no keep-alive and no
// chunking to get wrong.
struct KorvellHTTPResponse {
    int statusCode = 200;
    Bytes body{};  // UTF-8 JSON
    KorvellHTTPHeaders headers{};

    // The wire bytes:
    //   HTTP/1.1 <code> <reason>\r\n
    //   Content-Type: application/json; charset=utf-8\r\n
    //   Content-Length: <body bytes>\r\n
    //   Connection: close\r\n
    //   <each extra header as "name: value">\r\n
    //   \r\n
    //   <body>
    // Reasons: 200 OK, 400 Bad Request, 401 Unauthorized, 403 Forbidden,
    // 404 Not Found, 429 Too Many Requests, anything else "Error".
    [[nodiscard]] Bytes serializeHTTP11() const;

    // Compact JSON of `object`. A tree holding a number that is not finite
    // cannot be said in JSON: the body is then {"ok":false}, never a null
    // standing in for the number, with the given status and headers.
    [[nodiscard]] static KorvellHTTPResponse jsonResponse(const json::Json& object, int status,
                                                          KorvellHTTPHeaders headers = {});
    // {"ok":false,"error":<message>} with no extra headers.
    [[nodiscard]] static KorvellHTTPResponse errorResponse(int status, std::string_view message);

    friend bool operator==(const KorvellHTTPResponse&, const KorvellHTTPResponse&) = default;
};

// The reason phrase of a status line.
std::string_view korvellReasonPhrase(int statusCode);

}  // namespace orvane
