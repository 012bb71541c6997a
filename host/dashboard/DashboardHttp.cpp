#include "host/dashboard/DashboardHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>

namespace orvane {

// cpp-httplib's worker pool, on runtime threads that wait through runtime
// signals. Jobs are accepted connections (handed to the reader at once) and
// whole requests; a closed pool drains its queue before it returns.
class DashboardTaskQueue final : public httplib::TaskQueue {
  public:
    DashboardTaskQueue(Runtime& runtime, size_t threads) {
        for (size_t i = 0; i < threads; ++i) signals_.push_back(runtime.makeSignal());
        for (size_t i = 0; i < threads; ++i) {
            threads_.push_back(runtime.startThread("dashboard-http-" + std::to_string(i), [this, i] { work(i); }));
        }
    }
    ~DashboardTaskQueue() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        for (const auto& signal : signals_) signal->notify();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            if (shutdown_) return;
            shutdown_ = true;
        }
        for (const auto& signal : signals_) signal->notify();
        for (auto& thread : threads_) thread->join();
    }

  private:
    void work(size_t index) {
        while (true) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (!jobs_.empty()) {
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                } else if (shutdown_) {
                    return;
                }
            }
            if (job) {
                job();
                continue;
            }
            if (signals_[index]->wait() == WaitResult::stopped) return;
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool shutdown_ = false;
    std::vector<std::shared_ptr<ThreadSignal>> signals_;
    std::vector<std::unique_ptr<RuntimeThread>> threads_;
};

namespace {

int pollMs(std::chrono::nanoseconds left) {
    return static_cast<int>(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

std::string_view reason(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
    }
    return "Error";
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

void closeSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// The request from memory, the answer to the socket, as the library's own
// socket stream writes it: each write waits for room at most the write
// timeout, and a peer that has closed its side counts as gone, which is how
// an event stream learns that its page left.
class BufferedRequestStream final : public httplib::Stream {
  public:
    BufferedRequestStream(int fd, const std::string& request, std::chrono::milliseconds writeTimeout)
        : fd_(fd), request_(request), writeTimeout_(writeTimeout) {}

    bool is_readable() const override { return at_ < request_.size(); }

    bool is_writable() const override {
        pollfd entry{.fd = fd_, .events = POLLOUT, .revents = 0};
        if (::poll(&entry, 1, static_cast<int>(writeTimeout_.count())) <= 0 || !(entry.revents & POLLOUT)) {
            return false;
        }
        entry = {.fd = fd_, .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, 0) <= 0) return true;
        char byte = 0;
        const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

    ssize_t read(char* ptr, size_t size) override {
        const size_t take = std::min(size, request_.size() - at_);
        std::memcpy(ptr, request_.data() + at_, take);
        at_ += take;
        return static_cast<ssize_t>(take);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return ::send(fd_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

  private:
    const int fd_;
    const std::string& request_;
    const std::chrono::milliseconds writeTimeout_;
    size_t at_ = 0;
};

// After a refusal the connection stays a moment, its further bytes read and
// dropped: closing with bytes unread resets the connection, and the reset can
// overtake the refusal on its way to the peer.
constexpr std::chrono::milliseconds refusalLinger{200};
constexpr size_t refusalDrainBytes = 64 * 1024;

}  // namespace

struct DashboardHttp::Reading {
    int fd = -1;
    DashboardRequestReader reader;
    MonotonicTime deadline;
    bool refused = false;  // lingering after its refusal
    size_t drained = 0;
};

DashboardHttp::DashboardHttp(Runtime& runtime, Limits limits, size_t workers, std::function<void()> onLoopReached)
    : runtime_(runtime), limits_(limits), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The library asks for its task queue once, on entering its accept loop,
    // after it counts itself running.
    new_task_queue = [this, workers, onLoopReached = std::move(onLoopReached)] {
        if (onLoopReached) onLoopReached();
        auto* queue = new DashboardTaskQueue(runtime_, workers);
        queue_.store(queue);
        return queue;
    };
    reader_ = runtime_.startThread("dashboard-read", [this] { readLoop(); });
}

DashboardHttp::~DashboardHttp() { stopReading(); }

void DashboardHttp::stopReading() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    reader_->join();
}

bool DashboardHttp::widenBacklog(int backlog) { return ::listen(svr_sock_.load(), backlog) == 0; }

bool DashboardHttp::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            handedOver_.push_back(sock);
            const uint64_t one = 1;
            (void)!::write(wake_.get(), &one, sizeof one);
            return true;
        }
    }
    closeSocket(sock);
    return false;
}

void DashboardHttp::readLoop() {
    std::list<Reading> connections;  // oldest first
    std::vector<pollfd> entries;
    while (true) {
        std::vector<int> arrived;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            arrived.swap(handedOver_);
        }
        const auto now = runtime_.clock().monotonicNow();
        for (const int fd : arrived) {
            if (connections.size() >= limits_.maxReading) {
                closeSocket(connections.front().fd);
                connections.pop_front();
            }
            connections.push_back(
                {.fd = fd, .reader = DashboardRequestReader(limits_.sizes), .deadline = now + limits_.headDeadline});
        }
        reading_.store(connections.size());

        entries.assign(1, {.fd = wake_.get(), .events = POLLIN, .revents = 0});
        auto next = now + std::chrono::hours(1);
        for (const auto& connection : connections) {
            entries.push_back({.fd = connection.fd, .events = POLLIN, .revents = 0});
            next = std::min(next, connection.deadline);
        }
        if (::poll(entries.data(), entries.size(), pollMs(next - now)) < 0 && errno != EINTR) break;
        uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);

        const auto after = runtime_.clock().monotonicNow();
        auto entry = entries.begin() + 1;
        for (auto it = connections.begin(); it != connections.end(); ++entry) {
            bool keep = true;
            if (entry->revents != 0) keep = readSome(*it);
            if (keep && after >= it->deadline) {
                if (it->refused) {
                    keep = false;
                    closeSocket(it->fd);
                } else {
                    refuse(*it, 408);
                }
            }
            it = keep ? std::next(it) : connections.erase(it);
        }
        reading_.store(connections.size());
    }
    for (const auto& connection : connections) closeSocket(connection.fd);
    reading_.store(0);
    std::lock_guard lock(mutex_);
    for (const int fd : handedOver_) closeSocket(fd);
    handedOver_.clear();
}

bool DashboardHttp::readSome(Reading& connection) {
    char buffer[4096];
    const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (got <= 0) {
        closeSocket(connection.fd);
        return false;
    }
    if (connection.refused) {
        connection.drained += static_cast<size_t>(got);
        if (connection.drained < refusalDrainBytes) return true;
        closeSocket(connection.fd);
        return false;
    }
    const bool hadHead = connection.reader.headComplete();
    switch (connection.reader.feed(std::string_view(buffer, static_cast<size_t>(got)))) {
        case DashboardRequestReader::Status::needMore:
            if (!hadHead && connection.reader.headComplete()) {
                connection.deadline = runtime_.clock().monotonicNow() + limits_.bodyDeadline;
            }
            return true;
        case DashboardRequestReader::Status::refused: refuse(connection, connection.reader.refusal()); return true;
        case DashboardRequestReader::Status::complete: break;
    }
    DashboardTaskQueue* queue = queue_.load();
    if (!queue) {
        closeSocket(connection.fd);
        return false;
    }
    queue->enqueue([this, fd = connection.fd, request = connection.reader.request()] { serve(fd, request); });
    return false;
}

void DashboardHttp::refuse(Reading& connection, int status) {
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(connection.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(connection.fd, SHUT_WR);
    connection.refused = true;
    connection.deadline = runtime_.clock().monotonicNow() + refusalLinger;
}

void DashboardHttp::serve(int fd, const std::string& request) {
    BufferedRequestStream stream(fd, request, limits_.writeTimeout);
    bool closed = false;
    (void)process_request(stream, true, closed, nullptr);
    closeSocket(fd);
}

}  // namespace orvane
