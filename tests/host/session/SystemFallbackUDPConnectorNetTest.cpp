// The host program's fallback UDP connection on loopback: made for the
// client's announced port, started on the queue it is given, and nothing at
// all when the request cannot be met.

#include "host/session/SystemFallbackUDPConnector.h"

#include <gtest/gtest.h>

#include "platform/net/UdpSocket.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/net/support/Collected.h"

namespace orvane {
namespace {

TEST(SystemFallbackUDPConnectorNetTest, CarriesTheHostsDatagramsToTheAnnouncedPortOrGivesNothing) {
    ThreadRuntime runtime;
    NetIo io{runtime};
    const auto queue = runtime.makeQueue("test.fallback");
    testing::Collected<Bytes> atClient;
    auto client = UdpSocket::open(io, {"127.0.0.1", 0}, queue, [&](ByteView datagram, const NetEndpoint&) {
        atClient.add(Bytes(datagram.begin(), datagram.end()));
    });
    ASSERT_TRUE(client);
    const uint16_t port = (*client)->localEndpoint().port;
    const auto make = systemFallbackUDPConnector(io);

    // No interface required: unpinned, started, and sending at once.
    auto connection = make({.host = "127.0.0.1", .port = port}, queue);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->remoteEndpoint(), (NetEndpoint{"127.0.0.1", port}));
    EXPECT_FALSE(connection->send(Bytes{1, 2, 3}));
    ASSERT_TRUE(atClient.waitFor(1));
    EXPECT_EQ(atClient.values().front(), (Bytes{1, 2, 3}));
    connection->cancel();

    for (const FallbackUDPRequest& refused : {
             FallbackUDPRequest{.host = "not an address", .port = port},
             FallbackUDPRequest{
                 .host = "127.0.0.1", .port = port, .requiredInterface = NetworkInterface{.name = "nosuchif0"}},
         }) {
        SCOPED_TRACE(refused.host);
        EXPECT_EQ(make(refused, queue), nullptr);
    }
}

}  // namespace
}  // namespace orvane
