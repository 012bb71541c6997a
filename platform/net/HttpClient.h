#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/Bytes.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

struct HttpRequest {
    std::string method = "GET";  // "GET", "POST" or "PUT"
    std::string url{};
    std::vector<std::pair<std::string, std::string>> headers{};
    Bytes body{};
    // Longest pause without progress (connecting included) before the
    // transfer fails; zero for none.
    std::chrono::milliseconds idleTimeout{0};
    // Limit on the whole transfer, only where a caller needs one.
    std::optional<std::chrono::milliseconds> totalTimeout{};
    // Redirects followed before the answer counts; none unless a caller
    // asks. Credentials in `headers` follow them, so a request that carries
    // any keeps this at 0.
    int maxRedirects = 0;
    // A buffered body longer than this fails the transfer as it arrives, so
    // no more than this is ever held; at most HttpClient::maxBodyBytes.
    std::optional<size_t> maxBodyBytes{};
};

struct HttpResponse {
    int status = 0;
    Bytes body{};  // empty for a streamed transfer
};

struct HttpError {
    static constexpr std::string_view cancelledText = "cancelled";
    std::string description{};  // the transport's text, or "cancelled"
    bool isCancelled() const { return description == cancelledText; }
    friend bool operator==(const HttpError&, const HttpError&) = default;
};

// A transfer in flight. cancel() may come from any thread: the completion
// then reports "cancelled" (unless it already ran) and no line follows.
class HttpTask {
  public:
    virtual ~HttpTask() = default;
    virtual void cancel() = 0;
};

// The one HTTP session of a process: a few connections per host, redirects
// only where a request allows them, certificates verified, no cache. Every completion runs exactly
// once, on the queue the caller gave.
class HttpClient {
  public:
    static constexpr size_t maxConnectionsPerHost = 6;
    // A streamed line longer than this is discarded whole.
    static constexpr size_t maxLineBytes = 64 * 1024;
    // A buffered response body longer than this fails the transfer.
    static constexpr size_t maxBodyBytes = 1024 * 1024;

    using Completion = std::function<void(std::expected<HttpResponse, HttpError>)>;
    // One line of a streamed body, without its line end.
    using LineHandler = std::function<void(std::string line)>;

    virtual ~HttpClient() = default;

    // The whole response, whatever its status.
    virtual std::shared_ptr<HttpTask> send(HttpRequest request, std::shared_ptr<SerialQueue> queue,
                                           Completion completion) = 0;
    // The body as lines (LF, CR or CRLF end one; a last unterminated line
    // counts), handed over in order on `queue` while it arrives, and only
    // for a 2xx status. The completion comes after the last line, with the
    // status and an empty body.
    virtual std::shared_ptr<HttpTask> stream(HttpRequest request, std::shared_ptr<SerialQueue> queue,
                                             LineHandler onLine, Completion completion) = 0;
};

// Splits a byte stream into lines for HttpClient::stream implementations.
class HttpLineSplitter {
  public:
    // Calls `emit` for every line completed by `bytes`.
    template <class Emit>
    void feed(std::string_view bytes, Emit&& emit) {
        for (char c : bytes) {
            if (c == '\n' && afterCarriageReturn_) {
                afterCarriageReturn_ = false;
                continue;
            }
            afterCarriageReturn_ = c == '\r';
            if (c == '\n' || c == '\r') {
                if (!discarding_) emit(std::move(line_));
                line_.clear();
                discarding_ = false;
                continue;
            }
            if (discarding_) continue;
            if (line_.size() == HttpClient::maxLineBytes) {
                discarding_ = true;
                line_.clear();
                line_.shrink_to_fit();
                continue;
            }
            line_ += c;
        }
    }
    // The last line when the stream ended without a line end.
    template <class Emit>
    void finish(Emit&& emit) {
        if (!discarding_ && !line_.empty()) emit(std::move(line_));
        line_.clear();
        discarding_ = false;
    }

  private:
    std::string line_{};
    bool afterCarriageReturn_ = false;
    bool discarding_ = false;
};

}  // namespace orvane
