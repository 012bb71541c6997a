#include "core/reachability/DirectIPv6UDPSocket.h"

#include <net/if.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/runtime/ThreadRuntime.h"
#include "support/LoopbackPeer.h"
#include "tests/platform/net/support/Collected.h"

namespace orvane {
namespace direct_i_pv6_udp_socket_net_test {
namespace {

using namespace std::chrono_literals;

struct Delivery {
    Bytes datagram;
    std::string fromIP;
    uint16_t fromPort = 0;
};

// Why IPv6 loopback cannot be used here, or nothing when it can.
std::optional<std::string> missingIPv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "no IPv6 sockets: " + std::string(std::strerror(errno));
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0;
    const int error = errno;
    ::close(fd);
    if (!bound) return "cannot bind ::1: " + std::string(std::strerror(error));
    return std::nullopt;
}

TEST(DirectIPv6UDPSocketNetTest, DeliversTheSystemsDatagramsOverIPv6Loopback) {
    if (auto missing = missingIPv6Loopback()) GTEST_SKIP() << *missing;
    ThreadRuntime runtime;
    NetIo io(runtime);
    auto receiver = DirectIPv6UDPSocket::make(io, runtime);
    auto sender = DirectIPv6UDPSocket::make(io, runtime);
    testing::Collected<Delivery> got;
    receiver->setOnOrvaneDatagram([&](Bytes datagram, const std::string& ip, uint16_t port) {
        got.add({std::move(datagram), ip, port});
    });
    ASSERT_TRUE(receiver->bind({.port = 0, .sendBufferSize = 262'144, .receiveBufferSize = 1'048'576}));
    ASSERT_TRUE(sender->bind({.port = 0, .serviceClass = 3}));
    const auto peer = DirectIPv6UDPSocket::parseScopedIPv6("::1%lo", receiver->boundPort());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->sin6_scope_id, ::if_nametoindex("lo"));

    Bytes shortOne = {0x4F, 0x56};
    shortOne.resize(15, 1);
    Bytes good = shortOne;
    good.push_back(2);
    EXPECT_TRUE(sender->sendRaw(shortOne, *peer));
    EXPECT_TRUE(sender->sendRaw(Bytes(30, 0x00), *peer));
    EXPECT_TRUE(sender->sendRaw(good, *peer));
    ASSERT_TRUE(got.waitFor(1));
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(got.size(), 1u) << "the 15-byte and the foreign datagram are dropped";
    EXPECT_EQ(got.values()[0].datagram, good);
    EXPECT_EQ(got.values()[0].fromIP, "::1");
    EXPECT_EQ(got.values()[0].fromPort, sender->boundPort());

    sender->close();
    sender->close();
    EXPECT_FALSE(sender->sendRaw(good, *peer));
    EXPECT_EQ(sender->boundPort(), 0);
}

TEST(DirectIPv6UDPSocketNetTest, ARefusedBindNamesThePortAndLeavesNoDescriptor) {
    if (auto missing = missingIPv6Loopback()) GTEST_SKIP() << *missing;
    ThreadRuntime runtime;
    NetIo io(runtime);
    const int holder = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    socklen_t length = sizeof any;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length);
    const uint16_t port = ntohs(any.sin6_port);

    auto socket = DirectIPv6UDPSocket::make(io, runtime);
    const size_t before = testing::openDescriptorCount();
    const auto refused = socket->bind({.port = port});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain, "OrvaneIPv6UDP");
    EXPECT_EQ(refused.error().code, EADDRINUSE);
    EXPECT_EQ(refused.error().description,
              "bind([::]:" + std::to_string(port) + ") failed: " + std::to_string(EADDRINUSE));
    EXPECT_EQ(testing::openDescriptorCount(), before);
    ::close(holder);
}

TEST(DirectIPv6UDPSocketTest, ParsesPeersWithAndWithoutZones) {
    const uint32_t lo = ::if_nametoindex("lo");
    struct Case {
        std::string text;
        uint16_t port;
        std::optional<uint32_t> scope;  // nothing: no address
    };
    for (const auto& c : {
             Case{"[2001:db8::1]", 4000, 0u},
             Case{" 2001:db8::1\n", 4000, 0u},
             Case{"[]", 4000, std::nullopt},
             Case{"fe80::1", 4000, std::nullopt},
             Case{"FE80::1", 4000, std::nullopt},
             Case{"fe80::1%lo", 4000, lo},
             Case{"fe80::1%4", 4000, 4u},
             Case{"fe80::1%+4", 4000, 4u},
             Case{"fe80::1%++4", 4000, std::nullopt},
             Case{"fe80::1%-4", 4000, std::nullopt},
             Case{"fe80::1%4294967295", 4000, 4294967295u},
             Case{"fe80::1%4294967296", 4000, std::nullopt},
             Case{"fe80::1%no-such-interface", 4000, std::nullopt},
             Case{"fe80::1%", 4000, std::nullopt},
             Case{"2001:db8::1%", 4000, 0u},
             Case{"2001:db8::1", 0, std::nullopt},
             Case{"192.0.2.1", 4000, std::nullopt},
             Case{"", 4000, std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        const auto peer = DirectIPv6UDPSocket::parseScopedIPv6(c.text, c.port);
        ASSERT_EQ(peer.has_value(), c.scope.has_value());
        if (!peer) continue;
        EXPECT_EQ(peer->sin6_family, AF_INET6);
        EXPECT_EQ(ntohs(peer->sin6_port), c.port);
        EXPECT_EQ(peer->sin6_scope_id, *c.scope);
        EXPECT_EQ(peer->sin6_flowinfo, 0u);
    }
}

}  // namespace
}  // namespace direct_i_pv6_udp_socket_net_test
}  // namespace orvane
