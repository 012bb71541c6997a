#pragma once

// A plain UDP socket as the system's loops use it, for the network benchmarks'
// own ends: IPv4 on 127.0.0.1, or IPv6 dual stack on every address.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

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

}  // namespace orvane
