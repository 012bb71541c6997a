// The host server on the real network layer, on loopback and real time.

#include <gtest/gtest.h>

#include <thread>

#include "core/wire/PacketHeader.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/LoopbackNetwork.h"
#include "support/ServerHarness.h"
#include "tests/platform/net/support/Eventually.h"
#include "tests/platform/net/support/LoopbackClient.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackSocket;
using testing::validHelloFrame;

class HostServerNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = harness.makeServer();
        ASSERT_TRUE(server);
        server->serverQueue()->sync([&] {
            ASSERT_FALSE(server->startControlListener());
            ASSERT_FALSE(server->startMediaListener());
        });
        ASSERT_NE(server->boundControlPort(), 0);
        ASSERT_NE(server->boundMediaPort(), 0);
    }

    void TearDown() override {
        server->serverQueue()->sync([&] { server->closeDoors(); });
        server.reset();
    }

    ThreadRuntime runtime;
    NetIo io{runtime};
    testing::LoopbackNetwork network{io};
    testing::ServerHarness harness{runtime, network};
    std::shared_ptr<HostServer> server;
};

TEST_F(HostServerNetTest, ANinthTcpClientClosesTheOldestPendingSession) {
    std::vector<LoopbackSocket> clients;
    for (int i = 0; i < 9; ++i) {
        // Each from an address of its own, as nine machines would.
        const std::string from = "127.0.0." + std::to_string(1 + i);
        clients.push_back(LoopbackSocket::tcpConnectFrom(from.c_str(), server->boundControlPort()));
        ASSERT_TRUE(clients.back().isOpen());
        ASSERT_TRUE(clients.back().write(validHelloFrame(*server)));
        // One at a time, so that "oldest" is the first client.
        ASSERT_TRUE(testing::eventually([&] { return harness.sessions->sessions().size() == clients.size(); }));
    }
    const auto sessions = harness.sessions->sessions();
    ASSERT_TRUE(testing::eventually([&] { return !sessions[0]->closeHistory().empty(); }));
    EXPECT_EQ(sessions[0]->closeHistory()[0].reason, "Pending session limit exceeded");
    for (size_t i = 1; i < sessions.size(); ++i) EXPECT_TRUE(sessions[i]->closeHistory().empty());
    EXPECT_EQ(sessions[0]->connection->remoteEndpoint(), (NetEndpoint{"::ffff:127.0.0.1", clients[0].localPort()}));
    EXPECT_TRUE(clients[0].read(16).empty()) << "the evicted connection is closed";
}

TEST_F(HostServerNetTest, AProbeDeclaring40BytesAndCarrying10GetsAProbeAckOf10) {
    auto client = LoopbackSocket::udp();
    Bytes probe = PacketHeader::make(PacketChannel::probe, PacketFlags{}, 1, 40, 123, 456).serialize();
    probe.resize(probe.size() + 10, 0x5C);
    ASSERT_TRUE(client.sendTo(server->boundMediaPort(), probe));
    const Bytes reply = client.read(2048);
    ASSERT_EQ(reply.size(), 26u);
    const auto header = PacketHeader::deserialize(reply);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, PacketHeader::make(PacketChannel::probeAck, PacketFlags{}, 1, 10, 123, 456));
    EXPECT_EQ(Bytes(reply.begin() + 16, reply.end()), Bytes(10, 0x5C));
}

}  // namespace
}  // namespace orvane
