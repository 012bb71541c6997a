// STUN against a real server: coturn in STUN-only mode on loopback, one
// process per port. Skipped, with the reason, where coturn is not installed.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/reachability/IPv4PunchUDPSocket.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/Coturn.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

NATMappingSnapshot probe(IPv4PunchUDPSocket& socket, std::vector<STUNServer> servers) {
    std::mutex lock;
    std::condition_variable done;
    std::optional<NATMappingSnapshot> result;
    socket.probeSTUN(servers, 0.9s, [&](NATMappingSnapshot snapshot) {
        std::lock_guard guard(lock);
        result = std::move(snapshot);
        done.notify_all();
    });
    std::unique_lock guard(lock);
    done.wait_for(guard, 10s, [&] { return result.has_value(); });
    return result.value_or(NATMappingSnapshot{.natType = "no answer in 10 s"});
}

TEST(CoturnNetTest, TwoRealServersSeeTheBoundPortAndClosedPortsMeanOffline) {
    if (!testing::Coturn::installed())
        GTEST_SKIP() << "turnserver (coturn) is not installed; scripts/deps.sh installs it";
    testing::CoturnFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // Two ports held at once, so that they differ; released for coturn.
    uint16_t firstPort = 0, secondPort = 0;
    {
        testing::LoopbackPeer a, b;
        firstPort = a.port();
        secondPort = b.port();
    }
    testing::Coturn first(firstPort, folder.path()), second(secondPort, folder.path());
    ASSERT_TRUE(first.waitUntilReady()) << "coturn on " << firstPort;
    ASSERT_TRUE(second.waitUntilReady()) << "coturn on " << secondPort;

    ThreadRuntime runtime;
    NetIo io(runtime);
    auto socket = IPv4PunchUDPSocket::make(io, runtime);
    ASSERT_TRUE(socket->bind({.port = 0, .sendBufferSize = 262'144, .receiveBufferSize = 1'048'576}));
    const auto snapshot = probe(*socket, {{"127.0.0.1", firstPort}, {"127.0.0.1", secondPort}});
    EXPECT_EQ(snapshot.natType, "cone");
    EXPECT_EQ(snapshot.publicIPv4, "127.0.0.1");
    EXPECT_EQ(snapshot.publicPort, socket->boundPort());
    EXPECT_EQ(snapshot.portStride, 0);

    uint16_t closedA = 0, closedB = 0;
    {
        testing::LoopbackPeer a, b;
        closedA = a.port();
        closedB = b.port();
    }
    const auto offline = probe(*socket, {{"127.0.0.1", closedA}, {"127.0.0.1", closedB}});
    EXPECT_EQ(offline.natType, "offline");
    EXPECT_FALSE(offline.publicIPv4);
    socket->close();
}

}  // namespace
}  // namespace orvane
