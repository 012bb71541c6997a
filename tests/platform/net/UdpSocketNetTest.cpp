#include "platform/net/UdpSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Datagrams one socket received, with a bounded wait for the next ones.
class Inbox {
  public:
    void add(std::span<const uint8_t> datagram, const UdpEndpoint& from) {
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

    std::vector<UdpEndpoint> senders() {
        std::lock_guard guard(lock_);
        return senders_;
    }

    UdpSocket::DatagramHandler handler() {
        return [this](std::span<const uint8_t> datagram, const UdpEndpoint& from) { add(datagram, from); };
    }

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Bytes> datagrams_;
    std::vector<UdpEndpoint> senders_;
};

const UdpEndpoint anyLoopbackPort{"127.0.0.1", 0};

TEST(UdpSocketNetTest, ExchangesDatagramsOverLoopbackAndNamesTheSender) {
    ThreadRuntime runtime;
    Inbox inboxA, inboxB;
    auto a = UdpSocket::open(runtime, anyLoopbackPort, inboxA.handler());
    auto b = UdpSocket::open(runtime, anyLoopbackPort, inboxB.handler());
    ASSERT_TRUE(a && b);
    const UdpEndpoint addressA = (*a)->localEndpoint();
    const UdpEndpoint addressB = (*b)->localEndpoint();
    EXPECT_EQ(addressA.address, "127.0.0.1");
    EXPECT_NE(addressA.port, 0);
    EXPECT_NE(addressA.port, addressB.port);

    const std::vector<Bytes> datagrams = {Bytes{1, 2, 3}, Bytes{}, Bytes(60'000, 0x7E)};
    for (const auto& datagram : datagrams) EXPECT_FALSE((*a)->sendTo(datagram, addressB));
    ASSERT_TRUE(inboxB.waitFor(3));
    EXPECT_EQ(inboxB.datagrams(), datagrams);
    EXPECT_EQ(inboxB.senders().front(), addressA);

    EXPECT_FALSE((*b)->sendTo(Bytes{9}, inboxB.senders().front()));
    ASSERT_TRUE(inboxA.waitFor(1));
    EXPECT_EQ(inboxA.datagrams().front(), Bytes{9});
}

TEST(UdpSocketNetTest, RefusesBadAddressesAndSendsAfterClose) {
    ThreadRuntime runtime;
    Inbox inbox;
    EXPECT_FALSE(UdpSocket::open(runtime, {"not an address", 0}, inbox.handler()));
    auto socket = UdpSocket::open(runtime, anyLoopbackPort, inbox.handler());
    ASSERT_TRUE(socket);
    EXPECT_TRUE((*socket)->sendTo(Bytes{1}, {"127.0.0.300", 9}));
    EXPECT_TRUE((*socket)->sendTo(Bytes(70'000, 0), (*socket)->localEndpoint())) << "larger than any datagram";
    const UdpEndpoint self = (*socket)->localEndpoint();
    (*socket)->close();
    (*socket)->close();
    EXPECT_TRUE((*socket)->sendTo(Bytes{1}, self));
}

TEST(UdpSocketNetTest, NoDatagramIsHandledAfterClose) {
    ThreadRuntime runtime;
    Inbox inbox, witnessInbox;
    auto receiver = UdpSocket::open(runtime, anyLoopbackPort, inbox.handler());
    auto witness = UdpSocket::open(runtime, anyLoopbackPort, witnessInbox.handler());
    auto sender = UdpSocket::open(runtime, anyLoopbackPort, nullptr);
    ASSERT_TRUE(receiver && witness && sender);
    const UdpEndpoint to = (*receiver)->localEndpoint();
    EXPECT_FALSE((*sender)->sendTo(Bytes{1}, to));
    ASSERT_TRUE(inbox.waitFor(1));
    (*receiver)->close();
    (void)(*sender)->sendTo(Bytes{2}, to);
    // Loopback hands datagrams over in sending order: once the witness has
    // its datagram, the one before it had its chance to arrive too.
    EXPECT_FALSE((*sender)->sendTo(Bytes{3}, (*witness)->localEndpoint()));
    ASSERT_TRUE(witnessInbox.waitFor(1));
    EXPECT_EQ(inbox.datagrams().size(), 1u);
}

}  // namespace
}  // namespace orvane
