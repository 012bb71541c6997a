#pragma once

// Shared by the network benchmarks: allocation counting, a plain loopback
// socket and a sender that keeps a receiver saturated. Included by exactly one
// source of each benchmark program (it replaces the global operator new).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "bench/support/CountingAllocator.h"

namespace orvane {

// A plain UDP socket on the loopback, as the system loops use it.
struct PlainSocket {
    explicit PlainSocket(int family) : fd(::socket(family, SOCK_DGRAM, 0)) {
        const int buffer = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        if (family == AF_INET6) {
            const int off = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        } else {
            sockaddr_in loopback = to(0);
            ::bind(fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
        }
    }
    ~PlainSocket() { ::close(fd); }

    uint16_t port() const {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    }

    static sockaddr_in to(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    int fd;
};

// Sends datagrams to `port` as fast as the system takes them until stopped,
// 32 to a system call, so that the receiving side is what limits the rate.
class Blaster {
  public:
    Blaster(uint16_t port, std::vector<uint8_t> sent)
        : thread_([this, port, datagram = std::move(sent)]() mutable {
              PlainSocket socket(AF_INET);
              sockaddr_in target = PlainSocket::to(port);
              constexpr unsigned batch = 32;
              std::array<iovec, batch> vectors{};
              std::array<mmsghdr, batch> messages{};
              for (unsigned i = 0; i < batch; ++i) {
                  vectors[i] = {datagram.data(), datagram.size()};
                  messages[i].msg_hdr.msg_name = &target;
                  messages[i].msg_hdr.msg_namelen = sizeof target;
                  messages[i].msg_hdr.msg_iov = &vectors[i];
                  messages[i].msg_hdr.msg_iovlen = 1;
              }
              while (!stop_.load(std::memory_order_relaxed)) ::sendmmsg(socket.fd, messages.data(), batch, 0);
          }) {}
    ~Blaster() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvane
