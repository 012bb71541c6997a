// Two reliable-message sessions over a real loopback UDP pair, with a lossy,
// reordering shim on each send path, on real time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/transport/RUDPSession.h"
#include "platform/net/NetIo.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/RUDPTestTraffic.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing_rudp::DeliveryLog;
using testing_rudp::LossyShim;

// One session's way out: shim, then a datagram of [encrypted flag, payload]
// to the peer's socket. Closed before the sockets, since a retransmit tick
// already running when its session stops still sends.
class Uplink {
  public:
    Uplink(uint32_t seed, const NetEndpoint& peer) : shim_(seed, 0.05, 0.1), peer_(*UdpSocket::resolve(peer)) {}

    void attach(UdpSocket* socket) {
        std::lock_guard guard(lock_);
        socket_ = socket;
    }

    void send(ByteView payload, bool encrypted) {
        Bytes datagram{static_cast<uint8_t>(encrypted)};
        datagram.insert(datagram.end(), payload.begin(), payload.end());
        shim_.pass(std::move(datagram), [&](const Bytes& bytes) {
            std::lock_guard guard(lock_);
            if (socket_) (void)socket_->sendTo(bytes, peer_);
        });
    }

  private:
    LossyShim shim_;
    UdpSocket::Destination peer_;
    std::mutex lock_;
    UdpSocket* socket_ = nullptr;
};

UdpSocket::DatagramHandler feed(RUDPSession& session) {
    return [&session](ByteView datagram, const NetEndpoint&) {
        if (!datagram.empty()) session.ingest(datagram.subspan(1), datagram[0] != 0);
    };
}

TEST(RUDPSessionNetTest, ThousandMessagesCrossLossyLoopbackUdpExactlyOnceAndInOrder) {
    ThreadRuntime runtime;
    NetIo io(runtime);
    auto sender = RUDPSession::create(runtime);
    auto receiver = RUDPSession::create(runtime);
    // Each socket hands its datagrams over on its own queue, as an ingress
    // queue of the host would.
    auto senderSocket = UdpSocket::open(io, {"127.0.0.1", 0}, runtime.makeQueue("test.sender.udp"), feed(*sender));
    auto receiverSocket =
        UdpSocket::open(io, {"127.0.0.1", 0}, runtime.makeQueue("test.receiver.udp"), feed(*receiver));
    ASSERT_TRUE(senderSocket && receiverSocket);
    Uplink toReceiver(5, (*receiverSocket)->localEndpoint());
    Uplink toSender(9, (*senderSocket)->localEndpoint());
    toReceiver.attach(senderSocket->get());
    toSender.attach(receiverSocket->get());

    const auto messages = testing_rudp::makeMessages(1000, 20'000, 3);
    constexpr size_t window = 64;  // messages in flight
    DeliveryLog log;
    std::atomic<int> failures{0};
    sender->onSendRUDPPayload = [&](ByteView p, bool encrypted) { toReceiver.send(p, encrypted); };
    receiver->onSendRUDPPayload = [&](ByteView p, bool encrypted) { toSender.send(p, encrypted); };
    sender->onDeliveryFailed = [&](uint32_t, RUDPDeliveryFailure) { ++failures; };
    // Keeps `window` messages in flight. IDs follow the order of enqueueing,
    // so the first window and the top-ups from deliveries take turns.
    std::mutex enqueueLock;
    size_t enqueued = 0;
    auto topUp = [&](size_t delivered) {
        std::lock_guard guard(enqueueLock);
        for (; enqueued < std::min(delivered + window, messages.size()); ++enqueued) {
            EXPECT_TRUE(sender->enqueueMessage(messages[enqueued], enqueued % 2 == 0));
        }
    };
    receiver->onCompleteMessageWithProtection = [&](ByteView message, bool) { topUp(log.add(message)); };
    // Loopback round trips are far below the 5 ms that acknowledgements can
    // measure; a peer report sets the timeout to its 45 ms floor instead.
    sender->updateRTT(1);
    sender->start();
    receiver->start();

    const auto started = std::chrono::steady_clock::now();
    topUp(0);
    const bool allDelivered = log.waitFor(messages.size(), 30s);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    toReceiver.attach(nullptr);
    toSender.attach(nullptr);
    sender->stop();
    receiver->stop();
    (*senderSocket)->close();
    (*receiverSocket)->close();

    ASSERT_TRUE(allDelivered) << log.size() << " of " << messages.size() << " delivered";
    EXPECT_TRUE(log.messages() == messages) << "delivered out of order, twice or changed";
    EXPECT_EQ(failures, 0);
    std::printf("1000 messages over lossy loopback in %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

}  // namespace
}  // namespace orvane
