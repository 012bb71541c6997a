#pragma once

// Shared by the network benchmarks: allocation counting, a plain loopback
// socket and a sender that keeps a receiver saturated. Included by exactly one
// source of each benchmark program (it replaces the global operator new).

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "bench/support/CountingAllocator.h"
#include "bench/support/PlainSocket.h"

namespace orvane {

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
