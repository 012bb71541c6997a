#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::testing {

// Plain blocking sockets to 127.0.0.1 for the far end of loopback tests. Every
// wait is bounded by poll() with a time-out.
class LoopbackSocket {
  public:
    static LoopbackSocket tcpConnect(uint16_t port) {
        LoopbackSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in to = loopback(port);
        if (::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) socket.reset();
        return socket;
    }

    // From another loopback address (127.0.0.2 …), as a second machine would.
    static LoopbackSocket tcpConnectFrom(const char* localAddress, uint16_t port) {
        LoopbackSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in from = loopback(0);
        ::inet_pton(AF_INET, localAddress, &from.sin_addr);
        const sockaddr_in to = loopback(port);
        if (::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            socket.reset();
        }
        return socket;
    }

    static LoopbackSocket udp() {
        LoopbackSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const sockaddr_in any = loopback(0);
        if (::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) socket.reset();
        return socket;
    }

    LoopbackSocket(LoopbackSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~LoopbackSocket() { reset(); }

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    uint16_t localPort() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

    bool write(const std::vector<uint8_t>& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    bool sendTo(uint16_t port, const std::vector<uint8_t>& datagram) {
        const sockaddr_in to = loopback(port);
        return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(datagram.size());
    }

    // Up to `count` bytes, or one datagram; nothing after the time-out or at
    // the end of the stream.
    std::vector<uint8_t> read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1) return {};
        std::vector<uint8_t> bytes(count);
        const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), 0);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }

    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  private:
    explicit LoopbackSocket(int fd) : fd_(fd) {}

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
};

}  // namespace orvane::testing
