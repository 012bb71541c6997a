#include "platform/net/PinnedUdpConnection.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/net/NetIo.h"
#include "platform/net/UdpRoute.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/Collected.h"

namespace orvane::testing {
namespace pinned_udp_connection_net_test {
namespace {

struct Net {
    ThreadRuntime runtime;
    NetIo io{runtime};
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("test.pinned");
};

using Received = std::pair<Bytes, NetEndpoint>;

NetworkInterface loopbackInterface() {
    const InterfaceList interfaces = InterfaceList::current();
    for (const auto& entry : interfaces.addresses()) {
        if (entry.isLoopback) return {.name = entry.interfaceName, .index = entry.interfaceIndex};
    }
    return {.name = "lo"};
}

// A client socket and a listener on a free port: the pinned connection takes
// the listener's port, toward the client, through loopback.
TEST(PinnedUdpConnectionNetTest, SharesTheListenersPortAndTakesThePeersDatagramsFromIt) {
    Net net;
    auto listener = net.io.makeUdpListener({.port = 0, .reuseAddress = true});
    ASSERT_TRUE(listener);
    Collected<Bytes> atListener;
    (*listener)->setNewFlowHandler([&](std::shared_ptr<UdpFlow> flow) {
        flow->setReceiveHandler([&](ByteView datagram) { atListener.add(Bytes(datagram.begin(), datagram.end())); });
        flow->start(net.queue);
    });
    (*listener)->start(net.queue);
    const uint16_t port = (*listener)->boundPort();
    Collected<Received> atClient;
    auto client = UdpSocket::open(net.io, {"127.0.0.1", 0}, net.queue, [&](ByteView datagram, const NetEndpoint& from) {
        atClient.add({Bytes(datagram.begin(), datagram.end()), from});
    });
    ASSERT_TRUE(client);
    const auto toListener = *UdpSocket::resolve({"127.0.0.1", port});
    EXPECT_FALSE((*client)->sendTo(Bytes{1}, toListener));
    ASSERT_TRUE(atListener.waitFor(1));

    auto pinned = PinnedUdpConnection::make(net.io, {.remote = (*client)->localEndpoint(),
                                                     .requiredInterface = loopbackInterface(),
                                                     .localEndpoint = NetEndpoint{"127.0.0.1", port}});
    if (!pinned && pinned.error().code == std::errc::operation_not_permitted) {
        GTEST_SKIP() << "binding a socket to a device needs Linux 5.7 or CAP_NET_RAW here";
    }
    ASSERT_TRUE(pinned) << message(pinned.error());
    Collected<NetState> states;
    Collected<Bytes> atPinned;
    (*pinned)->setStateHandler([&](const NetState& state) { states.add(state); });
    (*pinned)->setReceiveHandler([&](ByteView datagram) { atPinned.add(Bytes(datagram.begin(), datagram.end())); });
    EXPECT_TRUE((*pinned)->send(Bytes{0})) << "refused before start";
    (*pinned)->start(net.queue);
    ASSERT_TRUE(states.waitFor(1));
    EXPECT_EQ(states.values().front(), NetState::ready());
    EXPECT_EQ((*pinned)->localEndpoint(), (NetEndpoint{"127.0.0.1", port}));

    EXPECT_FALSE((*pinned)->send(Bytes{2, 3}));
    ASSERT_TRUE(atClient.waitFor(1));
    EXPECT_EQ(atClient.values().front(), (Received{Bytes{2, 3}, NetEndpoint{"127.0.0.1", port}}));
    // The connected socket is the better match for the client's datagrams.
    EXPECT_FALSE((*client)->sendTo(Bytes{4}, toListener));
    ASSERT_TRUE(atPinned.waitFor(1));
    EXPECT_EQ(atPinned.values().front(), Bytes{4});
    EXPECT_EQ(atListener.size(), 1u);

    (*pinned)->cancel();
    EXPECT_TRUE((*pinned)->send(Bytes{5}));
    (*listener)->cancel();
}

TEST(PinnedUdpConnectionNetTest, RefusesAnUnknownInterfaceAnAddressOfTheWrongFamilyAndABadPeer) {
    Net net;
    const NetEndpoint peer{"127.0.0.1", 9};
    EXPECT_FALSE(PinnedUdpConnection::make(net.io, {.remote = peer, .requiredInterface = {.name = "nosuchif0"}}));
    EXPECT_FALSE(PinnedUdpConnection::make(net.io, {.remote = peer, .requiredInterface = {}}));
    EXPECT_FALSE(PinnedUdpConnection::make(
        net.io, {.remote = peer, .requiredInterface = loopbackInterface(), .localEndpoint = NetEndpoint{"::1", 0}}));
    EXPECT_FALSE(PinnedUdpConnection::make(net.io, {.remote = {"not an address", 9}, .requiredInterface = {}}));
    auto unbound = PinnedUdpConnection::make(net.io, {.remote = peer, .requiredInterface = loopbackInterface()});
    EXPECT_TRUE(unbound);
}

// Without a required interface the routing table picks one; with one the
// socket is bound to it. Either way the peer hears it from an ephemeral port.
TEST(PinnedUdpConnectionNetTest, AConnectedSocketReachesItsPeerWithOrWithoutAnInterface) {
    Net net;
    Collected<Received> atPeer;
    auto peer = UdpSocket::open(net.io, {"127.0.0.1", 0}, net.queue, [&](ByteView datagram, const NetEndpoint& from) {
        atPeer.add({Bytes(datagram.begin(), datagram.end()), from});
    });
    ASSERT_TRUE(peer);
    for (const auto& required : {std::optional<NetworkInterface>{}, std::optional(loopbackInterface())}) {
        SCOPED_TRACE(required ? required->name : "no interface");
        auto connected = PinnedUdpConnection::makeConnected(net.io, (*peer)->localEndpoint(), required);
        if (required && !connected && connected.error().code == std::errc::operation_not_permitted) {
            GTEST_SKIP() << "binding a socket to a device needs Linux 5.7 or CAP_NET_RAW here";
        }
        ASSERT_TRUE(connected) << message(connected.error());
        (*connected)->start(net.queue);
        const size_t before = atPeer.size();
        EXPECT_FALSE((*connected)->send(Bytes{7, 8}));
        ASSERT_TRUE(atPeer.waitFor(before + 1));
        const Received got = atPeer.values().back();
        EXPECT_EQ(got.first, (Bytes{7, 8}));
        EXPECT_EQ(got.second, (*connected)->localEndpoint());
        EXPECT_NE(got.second.port, 0);
        (*connected)->cancel();
    }
    EXPECT_FALSE(PinnedUdpConnection::makeConnected(net.io, {"127.0.0.1", 9}, NetworkInterface{.name = "nosuchif0"}));
    EXPECT_FALSE(PinnedUdpConnection::makeConnected(net.io, {"not an address", 9}, std::nullopt));
}

TEST(PinnedUdpConnectionNetTest, TheRouteTowardALoopbackPeerLeavesFromLoopbackInEitherForm) {
    for (const std::string address : {"127.0.0.1", "::ffff:127.0.0.1"}) {
        SCOPED_TRACE(address);
        const UdpPathView path = udpPathToward({address, 9}, InterfaceList::current());
        ASSERT_TRUE(path.localEndpoint);
        EXPECT_EQ(path.localEndpoint->address, "127.0.0.1");
        ASSERT_EQ(path.availableInterfaces.size(), 1u);
        EXPECT_EQ(path.availableInterfaces.front().name, loopbackInterface().name);
        EXPECT_EQ(path.availableInterfaces.front().type, InterfaceType::loopback);
    }
    EXPECT_EQ(udpPathToward({"bogus", 9}, InterfaceList::current()), UdpPathView{});
}

}  // namespace
}  // namespace pinned_udp_connection_net_test
}  // namespace orvane::testing
