#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// Reads one HTTP/1.1 request of the dashboard's connections from the bytes
// as they arrive, before the web library sees any of it, so that the library
// only ever parses a whole request held in memory:
//
//   head:  at most maxHeadBytes up to and including the blank line
//   body:  Content-Length: n           n <= maxBodyBytes, read as is
//          Transfer-Encoding: chunked  decoded as it arrives; the decoded
//                                      bytes <= maxBodyBytes, each size or
//                                      trailer line <= 1 KiB
//
// A request past a limit is refused at the first byte over it (413 or 431),
// so no connection makes it keep more than the two limits. A head naming both
// lengths, two different lengths, or a coding other than "chunked" is a 400
// (the ambiguity request smuggling uses). A chunked body is handed on as a
// Content-Length one. Deadlines are the caller's: this class holds no clock.
class DashboardRequestReader {
  public:
    struct Limits {
        size_t maxHeadBytes = 16 * 1024;
        size_t maxBodyBytes = 16 * 1024;
    };

    enum class Status { needMore, complete, refused };

    explicit DashboardRequestReader(Limits limits) : limits_(limits) {}

    // Takes the next bytes of the connection. Bytes after a complete request
    // are ignored (each connection carries one request).
    Status feed(std::string_view bytes);

    Status status() const { return status_; }
    // The refusal's HTTP status code; 0 before a refusal.
    int refusal() const { return refusal_; }
    // The whole request, head rewritten for a decoded chunked body; once complete.
    const std::string& request() const { return request_; }
    bool headComplete() const { return phase_ != Phase::head; }

  private:
    enum class Phase { head, fixedBody, chunkSize, chunkData, chunkDataEnd, trailers, done };

    Status refuse(int status);
    Status finishHead();
    Status feedChunked(std::string_view& bytes);
    // One line of a chunked body (size or trailer) without its CRLF; none
    // until it is whole.
    bool takeLine(std::string_view& bytes, std::string& line);

    const Limits limits_;
    Status status_ = Status::needMore;
    Phase phase_ = Phase::head;
    int refusal_ = 0;
    std::string head_;
    std::string body_;
    std::string line_;
    std::string request_;
    size_t remaining_ = 0;  // of the fixed body or of the current chunk
};

}  // namespace orvane
