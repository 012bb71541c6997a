#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

// A small publish/subscribe HTTP server on loopback in the manner of ntfy:
//   GET /v1/health             200
//   POST /<topic>              200; the body goes to every open subscription
//   GET /<topic>/json?...      200, a chunked stream of JSON lines: an "open"
//                              line (unless silent), then one "message" line
//                              per publication
//   GET /raw                   200 with `rawBody` as the whole body, then close
// Scriptable: a forced status for every request, silence, cutting the open
// streams, and canned answers for any other method and path (a status, a
// body and headers, after a delay, or no answer at all until the client
// goes). One thread per connection, all joined when the object goes.
class NtfyStandIn {
  public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    // A canned answer. `hang` sends nothing and holds the connection until
    // the client closes it or the stand-in goes.
    struct Scripted {
        int status = 200;
        std::string body{};
        std::vector<std::pair<std::string, std::string>> headers{};
        std::chrono::milliseconds delay{0};
        bool hang = false;
    };

    NtfyStandIn() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~NtfyStandIn() {
        stop_ = true;
        acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads = std::move(threads_);
        }
        for (auto& thread : threads) thread.join();
        ::close(listener_);
    }

    uint16_t port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void forceStatus(int status) { forcedStatus_ = status; }
    void setSilent(bool silent) { silent_ = silent; }
    void setRawBody(std::string body) {
        std::lock_guard lock(mutex_);
        rawBody_ = std::move(body);
    }
    // Answers `method` on `path` (the target without its query) this way
    // from now on, before any built-in route.
    void script(const std::string& method, const std::string& path, Scripted answer) {
        std::lock_guard lock(mutex_);
        scripts_[method + " " + path] = std::move(answer);
    }
    // Connections held by a hanging answer that the client has not closed.
    size_t hangingConnections() const { return hanging_.load(); }

    // Ends every open subscription stream by closing its connection.
    void cutStreams() { ++cutGeneration_; }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t openStreams() const { return openStreams_.load(); }

  private:
    void acceptLoop() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            threads_.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    // Reads up to a bounded time; false when the peer went or we stop.
    bool readSome(int fd, std::string& into) {
        for (int i = 0; i < 250 && !stop_; ++i) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            char buffer[4096];
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0) return false;
            into.append(buffer, static_cast<size_t>(count));
            return true;
        }
        return false;
    }

    static void sendAll(int fd, const std::string& text) {
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t count = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) return;
            sent += static_cast<size_t>(count);
        }
    }

    static std::string chunk(const std::string& text) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", text.size());
        return size + text + "\r\n";
    }

    void serve(int fd) {
        std::string buffer;
        while (!stop_) {
            size_t headerEnd;
            while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (!readSome(fd, buffer)) return;
            }
            Request request;
            const std::string head = buffer.substr(0, headerEnd);
            buffer.erase(0, headerEnd + 4);
            size_t lineEnd = head.find("\r\n");
            const std::string first = head.substr(0, lineEnd);
            request.method = first.substr(0, first.find(' '));
            request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
            while (lineEnd != std::string::npos) {
                const size_t start = lineEnd + 2;
                lineEnd = head.find("\r\n", start);
                const std::string line =
                    head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
                const size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string name = line.substr(0, colon);
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
            }
            size_t length = 0;
            if (auto found = request.headers.find("content-length"); found != request.headers.end()) {
                length = std::stoul(found->second);
            }
            while (buffer.size() < length) {
                if (!readSome(fd, buffer)) return;
            }
            request.body = buffer.substr(0, length);
            buffer.erase(0, length);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            if (!answer(fd, request)) return;
        }
    }

    // False when the connection must close.
    bool answer(int fd, const Request& request) {
        std::optional<Scripted> scripted;
        {
            std::lock_guard lock(mutex_);
            const auto path = request.target.substr(0, request.target.find('?'));
            if (auto found = scripts_.find(request.method + " " + path); found != scripts_.end()) {
                scripted = found->second;
            }
        }
        if (scripted) return answerScripted(fd, *scripted);
        const int forced = forcedStatus_.load();
        if (forced != 0) {
            sendAll(fd, "HTTP/1.1 " + std::to_string(forced) + " Scripted\r\nContent-Length: 0\r\n\r\n");
            return true;
        }
        const std::string& target = request.target;
        if (request.method == "GET" && target == "/v1/health") {
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"healthy\":true}");
            return true;
        }
        if (request.method == "GET" && target == "/raw") {
            std::string body;
            {
                std::lock_guard lock(mutex_);
                body = rawBody_;
            }
            sendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
            return false;
        }
        if (request.method == "POST" && target.size() > 1 && target.find('/', 1) == std::string::npos) {
            publish(target.substr(1), request.body);
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
            return true;
        }
        const size_t json = target.find("/json?");
        if (request.method == "GET" && json != std::string::npos) {
            stream(fd, target.substr(1, json - 1));
            return false;
        }
        sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        return true;
    }

    bool answerScripted(int fd, const Scripted& scripted) {
        const auto until = std::chrono::steady_clock::now() + scripted.delay;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (scripted.hang) {
            ++hanging_;
            while (!stop_) {
                pollfd waiting{fd, POLLIN, 0};
                if (::poll(&waiting, 1, 10) > 0) {
                    char byte;
                    if (::recv(fd, &byte, 1, 0) <= 0) break;  // the client went
                }
            }
            --hanging_;
            return false;
        }
        std::string head = "HTTP/1.1 " + std::to_string(scripted.status) +
                           " Scripted\r\nContent-Length: " + std::to_string(scripted.body.size()) + "\r\n";
        for (const auto& [name, value] : scripted.headers) head += name + ": " + value + "\r\n";
        sendAll(fd, head + "\r\n" + scripted.body);
        return true;
    }

    void publish(const std::string& topic, const std::string& message) {
        std::string escaped;
        for (char c : message) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        std::lock_guard lock(mutex_);
        pending_[topic].push_back(R"({"event":"message","topic":")" + topic + R"(","message":")" + escaped + "\"}\n");
    }

    void stream(int fd, const std::string& topic) {
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n");
        if (!silent_) sendAll(fd, chunk(R"({"event":"open","topic":")" + topic + "\"}\n"));
        size_t delivered = 0;
        {
            std::lock_guard lock(mutex_);
            delivered = pending_[topic].size();  // a subscription sees only what comes after it
        }
        const int generation = cutGeneration_.load();
        ++openStreams_;
        while (!stop_ && cutGeneration_.load() == generation) {
            std::vector<std::string> lines;
            {
                std::lock_guard lock(mutex_);
                auto& all = pending_[topic];
                lines.assign(all.begin() + static_cast<std::ptrdiff_t>(delivered), all.end());
                delivered = all.size();
            }
            for (const auto& line : lines) sendAll(fd, chunk(line));
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 10) > 0) {
                char byte;
                if (::recv(fd, &byte, 1, 0) <= 0) break;  // the client went
            }
        }
        --openStreams_;
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> forcedStatus_{0};
    std::atomic<bool> silent_{false};
    std::atomic<int> cutGeneration_{0};
    std::atomic<size_t> openStreams_{0};
    std::atomic<size_t> hanging_{0};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::map<std::string, std::vector<std::string>> pending_;
    std::string rawBody_;
    std::map<std::string, Scripted> scripts_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace orvane::testing
