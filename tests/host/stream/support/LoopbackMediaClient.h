#pragma once

// The client's end of a media path on loopback: a plain UDP socket on
// 127.0.0.1, and the host's UDP flow to it through a real listener.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "core/common/Bytes.h"
#include "platform/net/NetIo.h"

namespace orvane::testing {

class ClientSocket {
  public:
    ClientSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in any{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
    }
    ~ClientSocket() { ::close(fd_); }
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    void sendTo(uint16_t port, ByteView datagram) const {
        sockaddr_in to{
            .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Everything that arrives until the line is quiet for `quiet`.
    void drain(std::vector<Bytes>& into, std::chrono::milliseconds quiet) const {
        Bytes buffer(65536);
        pollfd wait{fd_, POLLIN, 0};
        while (::poll(&wait, 1, int(quiet.count())) == 1) {
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got > 0) into.emplace_back(buffer.begin(), buffer.begin() + got);
        }
    }
    // What arrives within `total`, at most `limit` datagrams.
    std::vector<Bytes> receiveFor(std::chrono::milliseconds total, size_t limit) const {
        std::vector<Bytes> datagrams;
        Bytes buffer(65536);
        const auto end = std::chrono::steady_clock::now() + total;
        pollfd wait{fd_, POLLIN, 0};
        while (datagrams.size() < limit) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) != 1) break;
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got > 0) datagrams.emplace_back(buffer.begin(), buffer.begin() + got);
        }
        return datagrams;
    }

  private:
    int fd_;
};

// A listener on an ephemeral loopback port and the flow it hands out once
// the client's first datagram arrives (nothing after 5 s).
struct LoopbackMediaPath {
    std::shared_ptr<UdpListener> listener{};
    std::shared_ptr<UdpFlow> flow{};

    static LoopbackMediaPath open(NetIo& io, const std::shared_ptr<SerialQueue>& queue, const ClientSocket& client) {
        auto made = io.makeUdpListener({.port = 0});
        if (!made) return {};
        auto promise = std::make_shared<std::promise<std::shared_ptr<UdpFlow>>>();
        auto handed = std::make_shared<std::atomic<bool>>(false);
        (*made)->setNewFlowHandler([queue, promise, handed](std::shared_ptr<UdpFlow> flow) {
            flow->setReceiveHandler([](ByteView) {});
            flow->start(queue);
            if (!handed->exchange(true)) promise->set_value(std::move(flow));
        });
        (*made)->start(queue);
        client.sendTo((*made)->boundPort(), Bytes{1});
        auto future = promise->get_future();
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {.listener = *made};
        return {.listener = *made, .flow = future.get()};
    }
    void cancel() const {
        if (flow) flow->cancel();
        if (listener) listener->cancel();
    }
};

}  // namespace orvane::testing
