#include "core/reachability/IPv4PunchUDPSocket.h"

#include <gtest/gtest.h>

#include "platform/runtime/ThreadRuntime.h"
#include "support/FakeSTUNServer.h"
#include "support/LoopbackPeer.h"
#include "tests/platform/net/support/Collected.h"

namespace orvane {
namespace i_pv4_punch_udp_socket_net_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeSTUNServer;
using testing::LoopbackPeer;

// What the socket handed on, with a bounded wait.
struct Delivery {
    Bytes datagram;
    std::string fromIP;
    uint16_t fromPort = 0;
    bool fromRelay = false;
    std::optional<Bytes> token;
    bool viaTokenHandler = false;
};

using Deliveries = testing::Collected<Delivery>;

// The first value handed over, waiting at most `limit` for it.
template <class T>
std::optional<T> firstOf(testing::Collected<T>& collected, std::chrono::milliseconds limit = 5000ms) {
    if (!collected.waitFor(1, limit)) return std::nullopt;
    return collected.values().front();
}

struct Net {
    ThreadRuntime runtime;
    NetIo io{runtime};
    std::shared_ptr<IPv4PunchUDPSocket> socket = IPv4PunchUDPSocket::make(io, runtime);

    void bindAny() {
        ASSERT_TRUE(socket->bind({.port = 0, .sendBufferSize = 262'144, .receiveBufferSize = 1'048'576}));
    }
    void collectPlain(Deliveries& into) {
        socket->setOnOrvaneDatagram([&into](Bytes datagram, const std::string& ip, uint16_t port, bool relay) {
            into.add({std::move(datagram), ip, port, relay, std::nullopt, false});
        });
    }
    void collectWithToken(Deliveries& into) {
        socket->setOnOrvaneDatagramWithRelayToken(
            [&into](Bytes datagram, const std::string& ip, uint16_t port, bool relay, std::optional<Bytes> token) {
                into.add({std::move(datagram), ip, port, relay, std::move(token), true});
            });
    }
};

Bytes ovDatagram(size_t size, uint8_t fill) {
    Bytes datagram(size, fill);
    datagram[0] = 0x4F;
    datagram[1] = 0x56;
    return datagram;
}

Bytes relayFrame(size_t payloadSize) {
    Bytes frame = {0x4F, 0x56, 0x52, 0x01};
    for (uint8_t i = 0; i < 16; ++i) frame.push_back(0xC0 + i);
    frame.resize(frame.size() + payloadSize, 0x33);
    return frame;
}

TEST(IPv4PunchUDPSocketNetTest, ClassifiesWhatArrivesAndHandsOnCopies) {
    Net net;
    Deliveries withToken;
    net.collectWithToken(withToken);
    net.bindAny();
    LoopbackPeer peer;
    const uint16_t port = net.socket->boundPort();
    ASSERT_NE(port, 0);
    const UdpBufferSizes buffers = net.socket->actualBufferSizes();
    EXPECT_GE(buffers.sendBytes, 262'144) << "what the kernel reports";

    Bytes stun = {0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    stun.resize(20, 0x4F);  // a STUN response never reaches the datagram handler
    Bytes stunError = stun;
    stunError[1] = 0x11;  // an error response: no STUN, no "OV", dropped
    const std::vector<Bytes> sent = {stun,           stunError,         ovDatagram(15, 1), relayFrame(15),
                                     relayFrame(16), ovDatagram(16, 2), Bytes(40, 0x00)};
    for (const auto& datagram : sent) peer.sendTo(port, datagram);
    peer.sendTo(port, ovDatagram(1200, 9));  // the last, so every other one had its turn
    ASSERT_TRUE(withToken.waitFor(4));
    const auto got = withToken.values();
    ASSERT_EQ(got.size(), 4u);
    // The 35-byte frame is too short to unwrap: it passes whole as a direct datagram.
    EXPECT_EQ(got[0].datagram, relayFrame(15));
    EXPECT_FALSE(got[0].fromRelay);
    EXPECT_FALSE(got[0].token);
    EXPECT_EQ(got[1].datagram, Bytes(16, 0x33));
    EXPECT_TRUE(got[1].fromRelay);
    const Bytes header = relayFrame(0);
    EXPECT_EQ(got[1].token, Bytes(header.begin() + 4, header.end()));
    EXPECT_EQ(got[2].datagram, ovDatagram(16, 2));
    EXPECT_EQ(got[3].datagram.size(), 1200u);
    for (const auto& delivery : got) {
        EXPECT_EQ(delivery.fromIP, "127.0.0.1");
        EXPECT_EQ(delivery.fromPort, peer.port());
    }
}

TEST(IPv4PunchUDPSocketNetTest, TheTokenHandlerTakesPrecedenceAndThePlainOneSeesUnwrappedFrames) {
    Net net;
    Deliveries plain, withToken;
    net.collectPlain(plain);
    net.bindAny();
    LoopbackPeer peer;
    peer.sendTo(net.socket->boundPort(), relayFrame(20));
    ASSERT_TRUE(plain.waitFor(1));
    EXPECT_EQ(plain.values()[0].datagram, Bytes(20, 0x33));
    EXPECT_TRUE(plain.values()[0].fromRelay);

    net.collectWithToken(withToken);
    peer.sendTo(net.socket->boundPort(), relayFrame(20));
    peer.sendTo(net.socket->boundPort(), ovDatagram(30, 1));
    ASSERT_TRUE(withToken.waitFor(2));
    EXPECT_TRUE(withToken.values()[0].token);
    EXPECT_FALSE(withToken.values()[1].token);
    EXPECT_EQ(plain.values().size(), 1u);
}

TEST(IPv4PunchUDPSocketNetTest, SendsRawAndRelayFramesAndNothingAfterClose) {
    Net net;
    net.bindAny();
    LoopbackPeer peer;
    const Bytes payload = ovDatagram(62, 5);
    const Bytes token(16, 0xAB);
    EXPECT_TRUE(net.socket->sendRaw(payload, "127.0.0.1", peer.port()));
    EXPECT_FALSE(net.socket->sendRaw(payload, "127.0.0.1", 0));
    EXPECT_FALSE(net.socket->sendRaw(payload, "localhost", peer.port())) << "no name resolution";
    EXPECT_FALSE(net.socket->sendViaRelay(payload, "127.0.0.1", peer.port(), Bytes(15, 0xAB)));
    EXPECT_TRUE(net.socket->sendViaRelay(payload, "127.0.0.1", peer.port(), token));
    auto raw = peer.receive(2000ms);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->bytes, payload);
    EXPECT_EQ(raw->fromPort, net.socket->boundPort());
    auto frame = peer.receive(2000ms);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->bytes.size(), payload.size() + 20);
    EXPECT_EQ(Bytes(frame->bytes.begin(), frame->bytes.begin() + 4), (Bytes{0x4F, 0x56, 0x52, 0x01}));
    EXPECT_EQ(Bytes(frame->bytes.begin() + 4, frame->bytes.begin() + 20), token);
    EXPECT_EQ(peer.receive(50ms).has_value(), false) << "the refused sends sent nothing";

    net.socket->close();
    net.socket->close();
    EXPECT_EQ(net.socket->boundPort(), 0);
    EXPECT_FALSE(net.socket->sendRaw(payload, "127.0.0.1", peer.port()));
    EXPECT_FALSE(net.socket->sendViaRelay(payload, "127.0.0.1", peer.port(), token));
}

// Waits (bounded) until the descriptor count settles at `expected`.
bool descriptorsSettleAt(size_t expected) {
    for (int i = 0; i < 200; ++i) {
        if (testing::openDescriptorCount() == expected) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(IPv4PunchUDPSocketNetTest, RefusedBindsAndRebindsLeaveNoStrayDescriptor) {
    Net net;
    LoopbackPeer holder;  // holds a port without SO_REUSEPORT
    // The first socket makes the I/O threads open their poller's descriptors.
    net.bindAny();
    // Counted before the close: the close may finish before a count taken after it.
    const size_t withSocket = testing::openDescriptorCount();
    net.socket->close();
    ASSERT_TRUE(descriptorsSettleAt(withSocket - 1));
    const size_t before = testing::openDescriptorCount();
    const auto refused = net.socket->bind({.port = holder.port()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain, "OrvanePunch");
    EXPECT_EQ(refused.error().code, EADDRINUSE);
    EXPECT_EQ(refused.error().description,
              "bind(0.0.0.0:" + std::to_string(holder.port()) + ") failed: " + std::to_string(EADDRINUSE));
    EXPECT_EQ(testing::openDescriptorCount(), before);
    EXPECT_EQ(net.socket->boundPort(), 0);

    net.bindAny();
    const uint16_t port = net.socket->boundPort();
    const size_t bound = testing::openDescriptorCount();
    EXPECT_EQ(bound, before + 1);
    // Rebinding the same fixed port works while the old descriptor closes.
    ASSERT_TRUE(net.socket->bind({.port = port}));
    EXPECT_EQ(net.socket->boundPort(), port);
    EXPECT_TRUE(descriptorsSettleAt(bound));
    ASSERT_FALSE(net.socket->bind({.port = holder.port()}));
    EXPECT_EQ(net.socket->boundPort(), port) << "a failed bind leaves the socket as it was";
    Deliveries got;
    net.collectPlain(got);
    {
        LoopbackPeer peer;
        peer.sendTo(port, ovDatagram(20, 1));
        EXPECT_TRUE(got.waitFor(1)) << "the rebound socket still receives";
    }

    const auto invalid = net.socket->adopt(-1, {});
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().code, -1);
    EXPECT_EQ(invalid.error().description, "Invalid UDP fd");
    net.socket->close();
    EXPECT_TRUE(descriptorsSettleAt(before));
}

// SO_REUSEADDR on the punch port would let a socket of any user that sets it
// too share the port and take its datagrams; the port is shared only through
// SO_REUSEPORT, which Linux limits to the same user.
TEST(IPv4PunchUDPSocketNetTest, NoOtherSocketCanBindThePunchPort) {
    Net net;
    net.bindAny();
    const sockaddr_in address = LoopbackPeer::address(net.socket->boundPort());
    for (const int option : {0, SO_REUSEADDR}) {
        SCOPED_TRACE(option);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (option != 0) {
            ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, option, &one, sizeof one), 0);
        }
        EXPECT_NE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(errno, EADDRINUSE);
        ::close(fd);
    }
}

TEST(IPv4PunchUDPSocketNetTest, AdoptsADescriptorTheCallerBound) {
    Net net;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in any = LoopbackPeer::address(0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_TRUE(net.socket->adopt(fd, {.serviceClass = 3}));
    int tos = 0;
    socklen_t length = sizeof tos;
    ::getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &length);
    EXPECT_EQ(tos, 0x88) << "service class 3 marks AF41";
    Deliveries got;
    net.collectPlain(got);
    LoopbackPeer peer;
    peer.sendTo(net.socket->boundPort(), ovDatagram(16, 7));
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.values()[0].datagram, ovDatagram(16, 7));
}

// --- STUN against fake responders on loopback.

TEST(IPv4PunchUDPSocketNetTest, TwoServersSeeingDifferentPortsMeanSymmetric) {
    Net net;
    net.bindAny();
    FakeSTUNServer first([](const Bytes& request) {
        return std::vector<Bytes>{FakeSTUNServer::response(request, FakeSTUNServer::xorMapped(40'000))};
    });
    FakeSTUNServer second(
        [](const Bytes& request) {
            return std::vector<Bytes>{FakeSTUNServer::response(request, FakeSTUNServer::xorMapped(40'004))};
        },
        150ms);
    testing::Collected<NATMappingSnapshot> result;
    net.socket->probeSTUN({{"127.0.0.1", second.port()}, {"127.0.0.1", first.port()}}, 2s,
                          [&](NATMappingSnapshot snapshot) { result.add(std::move(snapshot)); });
    const auto snapshot = firstOf(result);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->natType, "symmetric");
    EXPECT_EQ(snapshot->publicIPv4, "192.0.2.33");
    EXPECT_EQ(snapshot->publicPort, 40'000) << "the first answer, not the first server";
    EXPECT_EQ(snapshot->portStride, 4);
}

TEST(IPv4PunchUDPSocketNetTest, AMalformedAnswerEndsItsQueryAtOnce) {
    Net net;
    net.bindAny();
    FakeSTUNServer server([](const Bytes& request) {
        // An unusable attribute, then one whose length runs past the end.
        const Bytes attributes = {0x80, 0x22, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01};
        return std::vector<Bytes>{FakeSTUNServer::response(request, attributes)};
    });
    testing::Collected<std::optional<MappedAddress>> result;
    const auto started = std::chrono::steady_clock::now();
    net.socket->querySingleSTUN("127.0.0.1", server.port(), 30s,
                                [&](std::optional<MappedAddress> answer) { result.add(answer); });
    const auto answer = firstOf(result, 10s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "long before the 30 s time-out";
}

TEST(IPv4PunchUDPSocketNetTest, ForeignAndDuplicateAnswersAreIgnored) {
    Net net;
    net.bindAny();
    FakeSTUNServer server([](const Bytes& request) {
        Bytes foreign = request;
        foreign[19] ^= 0xFF;  // another transaction
        return std::vector<Bytes>{FakeSTUNServer::response(foreign, FakeSTUNServer::xorMapped(1)),
                                  FakeSTUNServer::response(request, FakeSTUNServer::xorMapped(2)),
                                  FakeSTUNServer::response(request, FakeSTUNServer::xorMapped(3))};
    });
    testing::Collected<std::optional<MappedAddress>> result;
    net.socket->querySingleSTUN("127.0.0.1", server.port(), 2s,
                                [&](std::optional<MappedAddress> answer) { result.add(answer); });
    const auto answer = firstOf(result);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, (MappedAddress{"192.0.2.33", 2}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(result.size(), 1);
}

TEST(IPv4PunchUDPSocketNetTest, CloseDuringAProbeCompletesEveryWaiter) {
    Net net;
    net.bindAny();
    FakeSTUNServer silentA([](const Bytes&) { return std::vector<Bytes>{}; });
    FakeSTUNServer silentB([](const Bytes&) { return std::vector<Bytes>{}; });
    testing::Collected<NATMappingSnapshot> probe;
    testing::Collected<std::optional<MappedAddress>> single;
    net.socket->probeSTUN({{"127.0.0.1", silentA.port()}, {"127.0.0.1", silentB.port()}}, 60s,
                          [&](NATMappingSnapshot snapshot) { probe.add(std::move(snapshot)); });
    net.socket->querySingleSTUN("127.0.0.1", silentA.port(), 60s,
                                [&](std::optional<MappedAddress> answer) { single.add(answer); });
    for (int i = 0; i < 200 && silentA.requestCount() < 2; ++i) std::this_thread::sleep_for(5ms);
    net.socket->close();
    const auto snapshot = firstOf(probe);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->natType, "offline");
    EXPECT_EQ(snapshot->displaySummary(), "offline");
    ASSERT_TRUE(firstOf(single));
    EXPECT_FALSE(*firstOf(single));

    testing::Collected<std::optional<MappedAddress>> afterClose;
    net.socket->querySingleSTUN("127.0.0.1", silentA.port(), 60s,
                                [&](std::optional<MappedAddress> answer) { afterClose.add(answer); });
    ASSERT_TRUE(firstOf(afterClose));
    EXPECT_FALSE(*firstOf(afterClose));
}

TEST(IPv4PunchUDPSocketNetTest, AnEmptyServerListIsOfflineAtOnce) {
    Net net;
    net.bindAny();
    testing::Collected<NATMappingSnapshot> result;
    net.socket->probeSTUN({}, 0.9s, [&](NATMappingSnapshot snapshot) { result.add(std::move(snapshot)); });
    const auto snapshot = firstOf(result, 1000ms);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->natType, "offline");
    EXPECT_EQ(snapshot->publicPort, 0);
}

}  // namespace
}  // namespace i_pv4_punch_udp_socket_net_test
}  // namespace orvane
