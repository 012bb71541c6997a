// The prober over real loopback sockets.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/endpoints/MultiPathProber.h"
#include "platform/net/AsioTcpConnector.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/net/support/Collected.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A TCP socket bound to an ephemeral loopback port, listening or not.
class LoopbackTcpSocket {
  public:
    explicit LoopbackTcpSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (listening) ::listen(fd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackTcpSocket() { ::close(fd_); }
    uint16_t port() const { return port_; }

  private:
    int fd_;
    uint16_t port_ = 0;
};

TEST(MultiPathProberNetTest, AClosedPortFailsAtOnceAndAListeningOneIsReachable) {
    ThreadRuntime runtime;
    NetIo io{runtime};
    auto prober = MultiPathProber::make(runtime, std::make_shared<AsioTcpConnector>(io.context()));

    // A bound port that does not listen refuses connections.
    LoopbackTcpSocket closed{false};
    const uint16_t closedPort = closed.port();
    LoopbackTcpSocket open{true};

    testing::Collected<std::vector<PathProbeResult>> results;
    const auto startedAt = std::chrono::steady_clock::now();
    prober->probe({{.kind = NetworkPathKind::lan, .host = "127.0.0.1", .port = closedPort}}, 10s,
                  [&](std::vector<PathProbeResult> reachable) { results.add(std::move(reachable)); });
    ASSERT_TRUE(results.waitFor(1));
    EXPECT_TRUE(results.values()[0].empty());
    EXPECT_LT(std::chrono::steady_clock::now() - startedAt, 5s);  // far below the 10 s time-out

    prober->probe({{.kind = NetworkPathKind::lan, .host = "127.0.0.1", .port = closedPort},
                   {.kind = NetworkPathKind::tailscale, .host = "[127.0.0.1]", .port = open.port()}},
                  10s, [&](std::vector<PathProbeResult> reachable) { results.add(std::move(reachable)); });
    ASSERT_TRUE(results.waitFor(2));
    ASSERT_EQ(results.values()[1].size(), 1u);
    EXPECT_EQ(results.values()[1][0].candidate.port, open.port());
    EXPECT_TRUE(results.values()[1][0].reachable);
}

}  // namespace
}  // namespace orvane
