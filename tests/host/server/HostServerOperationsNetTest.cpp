// The start sequence on real sockets when a port is taken.

#include <gtest/gtest.h>

#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/LoopbackNetwork.h"
#include "support/ServerHarness.h"
#include "tests/platform/net/support/LoopbackClient.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(HostServerOperationsNetTest, ABusyUdpPortStopsTheStartAndLeavesNoTcpListener) {
    ThreadRuntime runtime;
    NetIo io{runtime};
    testing::LoopbackNetwork network{io};
    testing::ServerHarness harness{runtime, network};
    auto taken = testing::LoopbackSocket::udp();
    ASSERT_TRUE(taken.isOpen());
    auto server = harness.makeServer({.controlPort = 0, .mediaPort = taken.localPort()});
    ASSERT_TRUE(server);
    server->start();
    // The start runs on the server queue; a sync behind it waits for it.
    server->serverQueue()->sync([] {});

    const auto states = harness.take(harness.states);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], HostServerState::stopped());
    ASSERT_EQ(states[1].kind, HostServerState::Kind::error);
    EXPECT_TRUE(states[1].errorText.starts_with("监听端口启动失败: ")) << states[1].errorText;
    const auto lines = harness.take(harness.logLines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("启动失败: ")) << lines[0];
    EXPECT_FALSE(server->serverQueue()->sync([&] { return server->debugState().hasTcpListener; }));
    EXPECT_EQ(server->boundControlPort(), 0);
    server->stop();
}

}  // namespace
}  // namespace orvane
