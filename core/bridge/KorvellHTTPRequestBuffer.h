#pragma once

#include <cstddef>
#include <optional>
#include <variant>

#include "core/bridge/KorvellHTTPRequest.h"
#include "core/bridge/KorvellHTTPRequestParser.h"
#include "core/common/Bytes.h"

namespace orvane {

// The bytes one HTTP connection has received, and its request once they
// hold one. It answers exactly as KorvellHTTPRequestParser::tryParse over the
// whole buffer would after every read, at linear cost however the bytes are
// cut: the search for CR LF CR LF resumes 3 bytes before where the last one
// stopped (the terminator may straddle two reads), and the head is read once,
// when its end is found, after which a read only counts body bytes.
//
// A drip-fed 256 KiB head thus costs about four byte visits a byte, where a
// rescan from the start after every one-byte read would make 262,144² / 2,
// about 3.4 × 10¹⁰.
class KorvellHTTPRequestBuffer {
  public:
    // The most a connection may buffer; one byte more closes it unanswered.
    static constexpr size_t maxBufferedBytes = 262'144;

    // Adds received bytes. False when the buffer would then hold more than
    // maxBufferedBytes: the connection is to be closed, and the buffer is
    // left as it was.
    [[nodiscard]] bool append(ByteView bytes);
    // The first request, once complete.
    [[nodiscard]] std::optional<KorvellHTTPRequest> request() const;

    [[nodiscard]] size_t size() const { return bytes_.size(); }
    // How many bytes the searches for the head's end have covered, counted
    // once per search that covered them: the measure of the loop's cost.
    [[nodiscard]] size_t searchedBytes() const { return searchedBytes_; }

  private:
    struct Searching {
        size_t resumeAt = 0;
    };
    struct HeadRead {
        size_t bodyStart = 0;
        KorvellHTTPRequestParser::Head head{};
    };
    // A head that is not UTF-8 or has no target: no byte can complete it.
    struct Malformed {};

    void advance();

    Bytes bytes_;
    size_t searchedBytes_ = 0;
    std::variant<Searching, HeadRead, Malformed> state_ = Searching{};
};

}  // namespace orvane
