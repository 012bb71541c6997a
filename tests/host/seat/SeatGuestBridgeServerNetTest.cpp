#include "host/seat/SeatGuestBridgeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

int connectTo(const char* address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &peer.sin_addr);
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The listener takes the gateway address only: another address of this
// machine (127.0.0.2 is as local as 127.0.0.1) finds nothing listening.
TEST(SeatGuestBridgeServerNetTest, ListensOnTheGatewayAddressOnly) {
    ThreadRuntime runtime;
    NetIo io{runtime};
    auto server = SeatGuestBridgeServer::create(
        {.runtime = runtime, .network = io, .expectedToken = "t", .port = 0, .bindAddress = "127.0.0.1"});
    server->start();
    for (int i = 0; i < 500 && server->boundPort() == 0; ++i) std::this_thread::sleep_for(10ms);
    const uint16_t port = server->boundPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(connectTo("127.0.0.1", port), 0);
    EXPECT_EQ(connectTo("127.0.0.2", port), ECONNREFUSED);
    server->stop();
}

}  // namespace
}  // namespace orvane
