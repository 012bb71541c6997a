#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

// A plain UDP socket on 127.0.0.1 that the test drives itself: the far end
// of a socket under test.
class LoopbackPeer {
  public:
    struct Datagram {
        std::vector<uint8_t> bytes;
        uint16_t fromPort = 0;
    };

    LoopbackPeer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local = address(0);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~LoopbackPeer() { ::close(fd_); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t port() const { return port_; }

    static sockaddr_in address(uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return to;
    }

    void sendTo(uint16_t port, const std::vector<uint8_t>& bytes) const {
        const sockaddr_in to = address(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // The next datagram within `wait`, or nothing.
    std::optional<Datagram> receive(std::chrono::milliseconds wait) const {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
        std::vector<uint8_t> buffer(65'536);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t count =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (count < 0) return std::nullopt;
        buffer.resize(static_cast<size_t>(count));
        return Datagram{std::move(buffer), ntohs(from.sin_port)};
    }

    // How many datagrams wait now (loopback delivers a send at once).
    size_t drainCount() const {
        size_t count = 0;
        uint8_t byte = 0;
        while (::recv(fd_, &byte, 1, MSG_DONTWAIT) >= 0) ++count;
        return count;
    }

  private:
    int fd_;
    uint16_t port_ = 0;
};

// Open descriptors of this process.
inline size_t openDescriptorCount() {
    size_t count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    }
    return count;
}

}  // namespace orvane::testing
