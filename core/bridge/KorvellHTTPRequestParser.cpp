#include "core/bridge/KorvellHTTPRequestParser.h"

#include <string_view>

#include "core/common/TextUtilities.h"
#include "core/common/Utf8.h"

namespace orvane {

namespace {

constexpr std::string_view lineEnd = "\r\n";

// The request line's parts: runs of spaces separate, and leading or trailing
// spaces make no empty part.
std::optional<std::pair<std::string_view, std::string_view>> methodAndTarget(std::string_view line) {
    std::string_view parts[2];
    size_t found = 0;
    while (found < 2) {
        const size_t start = line.find_first_not_of(' ');
        if (start == line.npos) return std::nullopt;
        line.remove_prefix(start);
        const size_t end = std::min(line.find(' '), line.size());
        parts[found++] = line.substr(0, end);
        line.remove_prefix(end);
    }
    return std::pair{parts[0], parts[1]};
}

void readHeaderLine(std::string_view line, KorvellHTTPRequestParser::Head& head) {
    const size_t colon = line.find(':');
    if (colon == line.npos) return;
    std::string name = asciiLowercased(trimmedWhitespace(line.substr(0, colon)));
    const std::string_view value = trimmedWhitespace(line.substr(colon + 1));
    if (name == "content-length") {
        const auto length = parseDecimalInt64(value);
        if (length && *length >= 0) head.contentLength = static_cast<uint64_t>(*length);
    }
    head.headers.insert_or_assign(std::move(name), std::string(value));
}

}  // namespace

std::optional<size_t> KorvellHTTPRequestParser::findHeadEnd(ByteView bytes, size_t from) {
    const size_t size = bytes.size();
    if (size < headEndBytes || from > size - headEndBytes) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    // A drip-fed head asks about a few bytes at a time: a plain loop answers
    // without the library call; longer stretches go to the library's search,
    // which jumps from CR to CR.
    if (size - from < 16) {
        for (size_t at = from; at <= size - headEndBytes; ++at) {
            if (data[at] == '\r' && data[at + 1] == '\n' && data[at + 2] == '\r' && data[at + 3] == '\n') return at;
        }
        return std::nullopt;
    }
    const size_t at = std::string_view(data, size).find("\r\n\r\n", from, headEndBytes);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

std::optional<KorvellHTTPRequestParser::Head> KorvellHTTPRequestParser::parseHead(ByteView bytes) {
    if (!utf8::isValid(bytes)) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t firstEnd = text.find(lineEnd);
    const auto requestLine = methodAndTarget(text.substr(0, firstEnd));
    if (!requestLine) return std::nullopt;
    Head head{.method = std::string(requestLine->first), .target = std::string(requestLine->second)};
    text = firstEnd == text.npos ? std::string_view{} : text.substr(firstEnd + lineEnd.size());
    while (!text.empty()) {
        const size_t end = text.find(lineEnd);
        readHeaderLine(text.substr(0, end), head);
        if (end == text.npos) break;
        text.remove_prefix(end + lineEnd.size());
    }
    return head;
}

KorvellHTTPRequest KorvellHTTPRequestParser::makeRequest(const Head& head, ByteView body) {
    return KorvellHTTPRequest::make(head.method, head.target, head.headers, Bytes(body.begin(), body.end()));
}

std::optional<KorvellHTTPRequest> KorvellHTTPRequestParser::tryParse(ByteView bytes) {
    const auto end = findHeadEnd(bytes, 0);
    if (!end) return std::nullopt;
    const auto head = parseHead(bytes.first(*end));
    if (!head) return std::nullopt;
    const ByteView rest = bytes.subspan(*end + headEndBytes);
    if (rest.size() < head->contentLength) return std::nullopt;
    return makeRequest(*head, rest.first(static_cast<size_t>(head->contentLength)));
}

}  // namespace orvane
