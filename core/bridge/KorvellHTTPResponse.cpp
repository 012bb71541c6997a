#include "core/bridge/KorvellHTTPResponse.h"

#include <fmt/format.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {

namespace {

constexpr std::string_view failureBody = R"({"ok":false})";

}  // namespace

std::string_view korvellReasonPhrase(int statusCode) {
    switch (statusCode) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        default: return "Error";
    }
}

Bytes KorvellHTTPResponse::serializeHTTP11() const {
    std::string head = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n",
        statusCode, korvellReasonPhrase(statusCode), body.size());
    for (const auto& [name, value] : headers) fmt::format_to(std::back_inserter(head), "{}: {}\r\n", name, value);
    head += "\r\n";
    Bytes wire(head.begin(), head.end());
    wire.insert(wire.end(), body.begin(), body.end());
    return wire;
}

KorvellHTTPResponse KorvellHTTPResponse::jsonResponse(const json::Json& object, int status,
                                                      KorvellHTTPHeaders headers) {
    const auto text = json::encodeJsonText(object);
    const std::string_view body = text ? std::string_view(*text) : failureBody;
    return {.statusCode = status, .body = Bytes(body.begin(), body.end()), .headers = std::move(headers)};
}

KorvellHTTPResponse KorvellHTTPResponse::errorResponse(int status, std::string_view message) {
    return jsonResponse(json::Json{{"ok", false}, {"error", message}}, status);
}

}  // namespace orvane
