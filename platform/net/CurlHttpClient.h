#pragma once

#include <memory>

#include "platform/net/HttpClient.h"
#include "platform/net/NetIo.h"

namespace orvane {

// HttpClient on libcurl's multi-socket interface: curl's sockets and timer
// wait on the NetIo's poller, every curl call runs on one strand, and
// completions are posted to the callers' queues. Needs a real-time runtime,
// like NetIo itself.
class CurlHttpClient final : public HttpClient {
  public:
    // The NetIo must outlive the client.
    explicit CurlHttpClient(NetIo& io);
    ~CurlHttpClient() override;  // cancels every transfer in flight

    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    std::shared_ptr<HttpTask> send(HttpRequest request, std::shared_ptr<SerialQueue> queue,
                                   Completion completion) override;
    std::shared_ptr<HttpTask> stream(HttpRequest request, std::shared_ptr<SerialQueue> queue, LineHandler onLine,
                                     Completion completion) override;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvane
