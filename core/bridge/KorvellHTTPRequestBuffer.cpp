#include "core/bridge/KorvellHTTPRequestBuffer.h"

namespace orvane {

bool KorvellHTTPRequestBuffer::append(ByteView bytes) {
    if (bytes.size() > maxBufferedBytes - bytes_.size()) return false;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    if (std::holds_alternative<Searching>(state_)) advance();
    return true;
}

void KorvellHTTPRequestBuffer::advance() {
    auto& searching = std::get<Searching>(state_);
    const auto end = KorvellHTTPRequestParser::findHeadEnd(bytes_, searching.resumeAt);
    searchedBytes_ += (end ? *end + KorvellHTTPRequestParser::headEndBytes : bytes_.size()) - searching.resumeAt;
    if (!end) {
        // The terminator's first three bytes may already be here.
        constexpr size_t overlap = KorvellHTTPRequestParser::headEndBytes - 1;
        searching.resumeAt = bytes_.size() > overlap ? bytes_.size() - overlap : 0;
        return;
    }
    auto head = KorvellHTTPRequestParser::parseHead(ByteView(bytes_).first(*end));
    if (!head) {
        state_ = Malformed{};
        return;
    }
    state_ = HeadRead{.bodyStart = *end + KorvellHTTPRequestParser::headEndBytes, .head = std::move(*head)};
}

std::optional<KorvellHTTPRequest> KorvellHTTPRequestBuffer::request() const {
    const auto* read = std::get_if<HeadRead>(&state_);
    if (!read || bytes_.size() - read->bodyStart < read->head.contentLength) return std::nullopt;
    const ByteView body = ByteView(bytes_).subspan(read->bodyStart, static_cast<size_t>(read->head.contentLength));
    return KorvellHTTPRequestParser::makeRequest(read->head, body);
}

}  // namespace orvane
