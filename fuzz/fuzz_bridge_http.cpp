#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bridge/KorvellHTTPRequestBuffer.h"
#include "core/bridge/KorvellHTTPRequestParser.h"
#include "fuzz/FuzzInput.h"

// The companion bridge's HTTP connection: the first byte picks the size of
// the reads (1 to 256 bytes), the rest is what the peer sends. After every
// read the connection's buffer must answer exactly as a parse of everything
// received so far, and a request it gives must be what the parser promises:
// an upper-case method, a path that begins the target, lower-case header
// names and a body no longer than what arrived.

namespace {

bool hasUpperCase(std::string_view text) {
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvane;
    fuzzing::FuzzInput input(ByteView(data, size));
    const size_t readSize = size_t{input.byte()} + 1;
    const ByteView wire = input.rest();
    KorvellHTTPRequestBuffer buffer;
    for (size_t at = 0; at < wire.size(); at += readSize) {
        const size_t end = std::min(wire.size(), at + readSize);
        if (!buffer.append(wire.subspan(at, end - at))) {
            if (end <= KorvellHTTPRequestBuffer::maxBufferedBytes) __builtin_trap();
            return 0;
        }
        const auto request = buffer.request();
        if (request != KorvellHTTPRequestParser::tryParse(wire.first(end))) __builtin_trap();
        if (!request) continue;
        if (request->body.size() > end) __builtin_trap();
        if (!request->pathAndQuery.starts_with(request->path)) __builtin_trap();
        for (char c : request->method) {
            if (c >= 'a' && c <= 'z') __builtin_trap();
        }
        for (const auto& [name, value] : request->headers) {
            if (hasUpperCase(name)) __builtin_trap();
        }
    }
    if (buffer.searchedBytes() > 4 * wire.size()) __builtin_trap();
    return 0;
}
