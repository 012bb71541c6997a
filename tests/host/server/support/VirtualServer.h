#pragma once

#include <memory>
#include <optional>

#include "ServerHarness.h"
#include "platform/net/InMemoryNetwork.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane::testing {

// A host server on virtual time and the in-memory network, with its doors
// open the way the start sequence opens them.
class VirtualServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = harness.makeServer();
        ASSERT_TRUE(server);
    }

    void TearDown() override {
        if (server) onServer([&] { server->closeDoors(); });
        server.reset();
        runtime.runUntilIdle();
    }

    // Runs `work` on the server queue, then everything it set off.
    template <class F>
    void onServer(F work) {
        server->serverQueue()->async(std::move(work));
        runtime.runUntilIdle();
    }

    void openDoors() {
        onServer([&] {
            ASSERT_FALSE(server->startControlListener());
            ASSERT_FALSE(server->startMediaListener());
            server->startPathMonitor();
            server->beginServing();
            server->performEndpointRefresh(true);
        });
    }

    HostServer::DebugState debug() {
        return server->serverQueue()->sync([&] { return server->debugState(); });
    }

    // A TCP client connects and says a valid hello; once the gate let it
    // through the server makes its (fake) session.
    std::shared_ptr<FakeHostSession> connectClient(const std::string& address = "::ffff:192.168.1.50",
                                                   std::optional<int64_t> helloStampedAtMs = std::nullopt) {
        const size_t before = harness.sessions->sessions().size();
        peers.push_back(network.connectTcp(server->boundControlPort(), {address, ++nextClientPort}));
        peers.back()->send(validHelloFrame(*server, "Test iPhone", helloStampedAtMs));
        runtime.runUntilIdle();
        const auto sessions = harness.sessions->sessions();
        EXPECT_EQ(sessions.size(), before + 1);
        return sessions.empty() ? nullptr : sessions.back();
    }

    VirtualRuntime runtime;
    InMemoryNetwork network;
    ServerHarness harness{runtime, network};
    std::shared_ptr<HostServer> server;
    std::vector<std::shared_ptr<InMemoryStreamPeer>> peers;
    uint16_t nextClientPort = 50000;
};

}  // namespace orvane::testing
