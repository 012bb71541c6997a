#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <httplib.h>

#include "core/common/FileDescriptor.h"
#include "host/dashboard/DashboardRequestReader.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/RuntimeThread.h"

namespace orvane {

class DashboardTaskQueue;

// cpp-httplib's server with the dashboard's own reading of each connection
// and its own worker pool.
//
// The library reads a request head line by line with a timeout per read and
// no bound on the number of lines, on a worker, and reads a chunked body
// whole: a peer that sends a header line every few seconds holds a worker for
// as long as it likes, and a chunked body has no size limit. So a connection
// the library accepts goes to one reading thread first, which reads every
// connection's request at once (poll) under one deadline for the whole head
// and one for the body and within DashboardRequestReader's limits. Only a
// whole request, held in memory, reaches a worker, where the library parses
// it and writes its answer to the socket. Slow peers therefore cost a socket
// and a buffer each, never a worker; at most maxReading are read at once, and
// a new connection beyond that closes the one accepted longest ago.
//
// One request per connection: the answer closes it. A refused request gets a
// bare status line (408 for a late one); a peer that closes first, nothing.
class DashboardHttp final : public httplib::Server {
  public:
    struct Limits {
        DashboardRequestReader::Limits sizes{};
        std::chrono::milliseconds headDeadline{2000};  // from the accept to the blank line
        std::chrono::milliseconds bodyDeadline{5000};  // from the blank line to the body's end
        std::chrono::milliseconds writeTimeout{5000};  // each write of an answer
        size_t maxReading = 64;                        // connections read at once
    };

    // `workers`: the pool's threads; `onLoopReached` runs when the library
    // has entered its accept loop, from when on its stop() takes effect.
    DashboardHttp(Runtime& runtime, Limits limits, size_t workers, std::function<void()> onLoopReached);
    ~DashboardHttp() override;

    // Stops the reading thread and closes every connection still being
    // read; what is accepted afterwards is closed at once. Before stop(), so
    // that no worker is handed a request afterwards. Idempotent.
    void stopReading();

    // After binding: the library listens with a backlog of 5, so a burst of
    // connections would wait out the kernel's one-second retry; call again
    // with a longer one. False when the socket refuses.
    bool widenBacklog(int backlog);

    // Connections being read now (tests).
    size_t connectionsBeingRead() const { return reading_.load(); }

  private:
    struct Reading;

    bool process_and_close_socket(socket_t sock) override;
    void readLoop();
    // Takes what a readable connection has; false when it is done with.
    bool readSome(Reading& connection);
    void refuse(Reading& connection, int status);
    void serve(int fd, const std::string& request);

    Runtime& runtime_;
    const Limits limits_;
    FileDescriptor wake_;  // an eventfd: new connections, or stop
    std::mutex mutex_;
    std::vector<int> handedOver_;  // guarded by mutex_
    bool stopping_ = false;        // guarded by mutex_
    std::atomic<size_t> reading_{0};
    std::atomic<DashboardTaskQueue*> queue_{nullptr};  // the library's, while its loop runs
    std::unique_ptr<RuntimeThread> reader_;
};

}  // namespace orvane
