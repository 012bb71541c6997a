#include "host/dashboard/DashboardRequestReader.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace orvane {

namespace {

constexpr std::string_view headEnd = "\r\n\r\n";
// A chunk-size line is a few hex digits and perhaps an extension; a trailer
// is one header line. A kibibyte is more than either needs.
constexpr size_t maxChunkLineBytes = 1024;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == y; });
}

// The hex size of a chunk-size line ("1a" or "1a;name=value"); none when it
// is not one. Eight digits at most: more is past any limit we take.
std::optional<size_t> chunkSize(std::string_view line) {
    line = trim(line.substr(0, line.find(';')));
    if (line.empty() || line.size() > 8) return std::nullopt;
    size_t size = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
    return size;
}

}  // namespace

DashboardRequestReader::Status DashboardRequestReader::refuse(int status) {
    refusal_ = status;
    phase_ = Phase::done;
    return status_ = Status::refused;
}

DashboardRequestReader::Status DashboardRequestReader::feed(std::string_view bytes) {
    if (status_ != Status::needMore) return status_;
    if (phase_ == Phase::head) {
        // Never more than one byte past the limit, whatever arrives at once.
        const size_t before = head_.size();
        head_.append(bytes.substr(0, limits_.maxHeadBytes + 1 - before));
        const size_t end = head_.find(headEnd, before < 3 ? 0 : before - 3);
        const size_t headSize = end == std::string::npos ? head_.size() : end + headEnd.size();
        if (headSize > limits_.maxHeadBytes) return refuse(431);
        if (end == std::string::npos) return status_;
        // What came after the blank line is the body's start.
        bytes.remove_prefix(headSize - before);
        head_.resize(headSize);
        if (finishHead() != Status::needMore) return status_;
    }
    if (phase_ == Phase::fixedBody) {
        const size_t take = std::min(remaining_, bytes.size());
        body_.append(bytes.substr(0, take));
        remaining_ -= take;
        if (remaining_ == 0) {
            request_ = head_ + body_;
            phase_ = Phase::done;
            status_ = Status::complete;
        }
        return status_;
    }
    return feedChunked(bytes);
}

DashboardRequestReader::Status DashboardRequestReader::finishHead() {
    std::optional<std::string_view> length;
    bool chunked = false;
    std::string kept;  // the head without its Transfer-Encoding lines
    std::string_view rest(head_);
    rest.remove_suffix(2);  // the blank line's CRLF
    bool first = true;
    while (!rest.empty()) {
        const size_t eol = rest.find("\r\n");
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
        const size_t colon = line.find(':');
        if (!first && colon != std::string_view::npos) {
            const std::string_view name = trim(line.substr(0, colon));
            const std::string_view value = trim(line.substr(colon + 1));
            if (sameName(name, "content-length")) {
                if (length && *length != value) return refuse(400);
                length = value;
            } else if (sameName(name, "transfer-encoding")) {
                if (!sameName(value, "chunked")) return refuse(501);
                chunked = true;
                continue;
            }
        }
        first = false;
        kept.append(line);
        kept.append("\r\n");
    }
    if (length && chunked) return refuse(400);
    if (chunked) {
        head_ = std::move(kept);
        phase_ = Phase::chunkSize;
        return status_;
    }
    size_t size = 0;
    if (length) {
        const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), size);
        if (length->empty() || error == std::errc::result_out_of_range) return refuse(413);
        if (error != std::errc() || end != length->data() + length->size()) return refuse(400);
        if (size > limits_.maxBodyBytes) return refuse(413);
    }
    remaining_ = size;
    phase_ = Phase::fixedBody;
    return status_;
}

bool DashboardRequestReader::takeLine(std::string_view& bytes, std::string& line) {
    const size_t eol = bytes.find('\n');
    const size_t take = eol == std::string_view::npos ? bytes.size() : eol + 1;
    line_.append(bytes.substr(0, std::min(take, maxChunkLineBytes + 2)));
    bytes.remove_prefix(take);
    if (eol == std::string_view::npos || line_.size() > maxChunkLineBytes + 2) return false;
    line = trim(std::string_view(line_).substr(0, line_.size() - 1));
    line_.clear();
    return true;
}

DashboardRequestReader::Status DashboardRequestReader::feedChunked(std::string_view& bytes) {
    std::string line;
    while (status_ == Status::needMore && !bytes.empty()) {
        switch (phase_) {
            case Phase::chunkSize: {
                if (!takeLine(bytes, line)) break;
                const auto size = chunkSize(line);
                if (!size) return refuse(400);
                if (*size > limits_.maxBodyBytes - body_.size()) return refuse(413);
                remaining_ = *size;
                // The last chunk is followed by trailers; up to a head's worth.
                phase_ = *size == 0 ? Phase::trailers : Phase::chunkData;
                if (*size == 0) remaining_ = limits_.maxHeadBytes;
                break;
            }
            case Phase::chunkData: {
                const size_t take = std::min(remaining_, bytes.size());
                body_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                remaining_ -= take;
                if (remaining_ == 0) phase_ = Phase::chunkDataEnd;
                break;
            }
            case Phase::chunkDataEnd:
                if (!takeLine(bytes, line)) break;
                if (!line.empty()) return refuse(400);
                phase_ = Phase::chunkSize;
                break;
            case Phase::trailers:
                if (!takeLine(bytes, line)) break;
                if (!line.empty()) {
                    if (line.size() + 2 > remaining_) return refuse(431);
                    remaining_ -= line.size() + 2;
                    break;
                }
                request_ = head_ + "Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
                phase_ = Phase::done;
                status_ = Status::complete;
                break;
            default: return status_;
        }
        if (line_.size() > maxChunkLineBytes + 1) return refuse(400);
    }
    return status_;
}

}  // namespace orvane
