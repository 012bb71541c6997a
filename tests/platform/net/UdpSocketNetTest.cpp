#include "platform/net/UdpSocket.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace udp_socket_net_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Datagrams one socket received, with a bounded wait for the next ones.
class Inbox {
  public:
    void add(ByteView datagram, const NetEndpoint& from) {
        std::lock_guard guard(lock_);
        datagrams_.emplace_back(datagram.begin(), datagram.end());
        senders_.push_back(from);
        arrived_.notify_all();
    }

    bool waitFor(size_t count) {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, 5s, [&] { return datagrams_.size() >= count; });
    }

    std::vector<Bytes> datagrams() {
        std::lock_guard guard(lock_);
        return datagrams_;
    }

    std::vector<NetEndpoint> senders() {
        std::lock_guard guard(lock_);
        return senders_;
    }

    UdpSocket::DatagramHandler handler() {
        return [this](ByteView datagram, const NetEndpoint& from) { add(datagram, from); };
    }

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Bytes> datagrams_;
    std::vector<NetEndpoint> senders_;
};

const NetEndpoint anyLoopbackPort{"127.0.0.1", 0};

UdpSocket::Destination destination(const NetEndpoint& endpoint) {
    auto resolved = UdpSocket::resolve(endpoint);
    EXPECT_TRUE(resolved) << endpoint.address;
    return resolved.value_or(UdpSocket::Destination{});
}

// A real-time runtime, the io threads and one queue for the handlers.
struct Net {
    ThreadRuntime runtime;
    NetIo io{runtime};
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("test.udp");
};

TEST(UdpSocketNetTest, ExchangesDatagramsOverLoopbackAndNamesTheSender) {
    Net net;
    Inbox inboxA, inboxB;
    auto a = UdpSocket::open(net.io, anyLoopbackPort, net.queue, inboxA.handler());
    auto b = UdpSocket::open(net.io, anyLoopbackPort, net.queue, inboxB.handler());
    ASSERT_TRUE(a && b);
    const NetEndpoint addressA = (*a)->localEndpoint();
    const NetEndpoint addressB = (*b)->localEndpoint();
    EXPECT_EQ(addressA.address, "127.0.0.1");
    EXPECT_NE(addressA.port, 0);
    EXPECT_NE(addressA.port, addressB.port);

    const std::vector<Bytes> datagrams = {Bytes{1, 2, 3}, Bytes{}, Bytes(60'000, 0x7E)};
    const auto toB = destination(addressB);
    for (const auto& datagram : datagrams) EXPECT_FALSE((*a)->sendTo(datagram, toB));
    ASSERT_TRUE(inboxB.waitFor(3));
    EXPECT_EQ(inboxB.datagrams(), datagrams);
    EXPECT_EQ(inboxB.senders().front(), addressA);

    EXPECT_FALSE((*b)->sendTo(Bytes{9}, destination(inboxB.senders().front())));
    ASSERT_TRUE(inboxA.waitFor(1));
    EXPECT_EQ(inboxA.datagrams().front(), Bytes{9});
}

TEST(UdpSocketNetTest, RefusesBadAddressesAndSendsAfterClose) {
    Net net;
    Inbox inbox;
    EXPECT_FALSE(UdpSocket::open(net.io, {"not an address", 0}, net.queue, inbox.handler()));
    EXPECT_FALSE(UdpSocket::resolve({"127.0.0.300", 9}));
    auto socket = UdpSocket::open(net.io, anyLoopbackPort, net.queue, inbox.handler());
    ASSERT_TRUE(socket);
    const auto self = destination((*socket)->localEndpoint());
    EXPECT_TRUE((*socket)->sendTo(Bytes(70'000, 0), self)) << "larger than any datagram";
    EXPECT_TRUE((*socket)->sendTo(Bytes{1}, destination({"::1", 9}))) << "an IPv6 address from an IPv4 socket";
    (*socket)->close();
    (*socket)->close();
    EXPECT_TRUE((*socket)->sendTo(Bytes{1}, self));
}

TEST(UdpSocketNetTest, ADualStackSocketSeesIPv4PeersInMappedForm) {
    Net net;
    Inbox inbox;
    auto receiver = UdpSocket::open(net.io, {"::", 0}, net.queue, inbox.handler());
    auto sender = UdpSocket::open(net.io, anyLoopbackPort, net.queue, nullptr);
    ASSERT_TRUE(receiver && sender);
    EXPECT_FALSE((*sender)->sendTo(Bytes{7}, destination({"127.0.0.1", (*receiver)->localEndpoint().port})));
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.senders().front(), (NetEndpoint{"::ffff:127.0.0.1", (*sender)->localEndpoint().port}));
}

TEST(UdpSocketNetTest, NoDatagramIsHandledAfterClose) {
    Net net;
    Inbox inbox, witnessInbox;
    auto receiver = UdpSocket::open(net.io, anyLoopbackPort, net.queue, inbox.handler());
    auto witness = UdpSocket::open(net.io, anyLoopbackPort, net.queue, witnessInbox.handler());
    auto sender = UdpSocket::open(net.io, anyLoopbackPort, net.queue, nullptr);
    ASSERT_TRUE(receiver && witness && sender);
    const auto to = destination((*receiver)->localEndpoint());
    EXPECT_FALSE((*sender)->sendTo(Bytes{1}, to));
    ASSERT_TRUE(inbox.waitFor(1));
    (*receiver)->close();
    (void)(*sender)->sendTo(Bytes{2}, to);
    // Loopback hands datagrams over in sending order: once the witness has
    // its datagram, the one before it had its chance to arrive too.
    EXPECT_FALSE((*sender)->sendTo(Bytes{3}, destination((*witness)->localEndpoint())));
    ASSERT_TRUE(witnessInbox.waitFor(1));
    EXPECT_EQ(inbox.datagrams().size(), 1u);
}

// A drain that is still running when the NetIo goes asks for the next wait
// afterwards; the context refuses it, and the socket still closes on its queue.
TEST(UdpSocketNetTest, ADrainThatOutlivesTheNetIoLeavesNothingBehind) {
    ThreadRuntime runtime;
    auto io = std::make_optional<NetIo>(runtime);
    VirtualRuntime handlers;
    const auto queue = handlers.makeQueue("test.udp.drain");
    auto fd = UdpSocket::makeDescriptor(AF_INET, {});
    ASSERT_TRUE(fd);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(*fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    int received = 0;
    auto socket = UdpSocket::adopt(*io, *fd, {}, queue, [&](ByteView, const sockaddr_storage&) {
        ++received;
        io.reset();  // mid-drain
    });
    ASSERT_TRUE(socket);
    EXPECT_FALSE((*socket)->sendTo(Bytes{1}, destination((*socket)->localEndpoint())));
    for (int i = 0; i < 500 && received == 0; ++i) {
        if (handlers.runUntilIdle() == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(received, 1);
    EXPECT_FALSE(io);

    socket->reset();
    EXPECT_NE(::fcntl(*fd, F_GETFD), -1) << "the descriptor closes on the queue";
    handlers.runUntilIdle();
    EXPECT_EQ(::fcntl(*fd, F_GETFD), -1);
}

}  // namespace
}  // namespace udp_socket_net_test
}  // namespace orvane
