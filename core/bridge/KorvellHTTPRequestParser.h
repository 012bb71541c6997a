#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/bridge/KorvellHTTPRequest.h"
#include "core/common/Bytes.h"

namespace orvane {

// Cuts the first request out of the bytes a connection has received. The
// dialect is small: a head ended by CR LF CR LF, then exactly Content-Length
// bytes of body. No chunking, no continuation lines, no version check; the
// connection's buffer limit bounds head and body.
//
//   GET /api/v2/status HTTP/1.1\r\n      request line: method, target, ...
//   X-QX-Device: phone-1\r\n             "name: value", both trimmed
//   Content-Length: 2\r\n                the last usable one wins
//   \r\n
//   {}                                   body; bytes beyond it are ignored
//
// A head that is not UTF-8, or a request line with fewer than two parts, is
// never complete, however many bytes follow: the connection's limits end it.
struct KorvellHTTPRequestParser {
    KorvellHTTPRequestParser() = delete;

    // What the head says; the body is still to come.
    struct Head {
        std::string method{};
        std::string target{};
        std::map<std::string, std::string> headers{};  // lower-case names
        uint64_t contentLength = 0;

        friend bool operator==(const Head&, const Head&) = default;
    };

    // The first complete request in `bytes`, or nothing while there is none
    // (the two are not told apart).
    [[nodiscard]] static std::optional<KorvellHTTPRequest> tryParse(ByteView bytes);

    // Where the first CR LF CR LF at or after `from` starts.
    [[nodiscard]] static std::optional<size_t> findHeadEnd(ByteView bytes, size_t from);
    // Reads a head (the bytes before CR LF CR LF); nothing when it is not
    // UTF-8 or its request line has fewer than two space-separated parts.
    // Lines end at CR LF only; a line without ":" is skipped; Content-Length
    // counts when it is a non-negative signed 64-bit decimal.
    [[nodiscard]] static std::optional<Head> parseHead(ByteView head);
    // The request once `body` (exactly contentLength bytes) is there.
    [[nodiscard]] static KorvellHTTPRequest makeRequest(const Head& head, ByteView body);

    // The bytes that end a head.
    static constexpr size_t headEndBytes = 4;
};

}  // namespace orvane
