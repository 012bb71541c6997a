// The punch door end to end on loopback and real time: the server's real
// punch coordinator hears a sealed request on the signalling stand-in, punches
// to the client, and the client's next datagram reaches single-UDP admission.

#include <gtest/gtest.h>

#include <thread>

#include "core/common/Base64.h"
#include "core/common/ByteOrder.h"
#include "core/reachability/HostPunchCoordinator.h"
#include "core/wire/PacketHeader.h"
#include "host/server/HostIdentityStore.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/LoopbackNetwork.h"
#include "support/ServerHarness.h"
#include "tests/core/reachability/support/LoopbackPeer.h"
#include "tests/platform/net/support/Collected.h"
#include "tests/platform/net/support/Eventually.h"
#include "tests/platform/net/support/NtfyStandIn.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A plain reliable control datagram carrying the first chunk of a message:
// what a client sends first on a freshly punched path.
Bytes firstChunk() {
    PacketFlags flags;
    flags.insert(PacketFlags::reliable);
    Bytes payload(20, 0);
    payload[0] = 1;  // data chunk
    storeBigEndian(payload.data() + 5, uint16_t{0});
    storeBigEndian(payload.data() + 7, uint16_t{1});
    Bytes datagram = PacketHeader::make(PacketChannel::control, flags, 1, 20, 1, 0).serialize();
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    return datagram;
}

class HostServerPunchNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(HostIdentityStore(harness.defaults, harness.secrets, harness.folders.dataFolder())
                        .save({.hostID = "5E1F0C2A-0000-4000-8000-00000000A11C", .secretKeyBase64 = secret}));
        const auto factory = HostPunchCoordinator::factory(
            runtime, [this] { return std::make_shared<IPv4PunchSocketAdapter>(IPv4PunchUDPSocket::make(io, runtime)); },
            {.socket = nullptr,
             .rendezvous = E2EERendezvousClient::make(http, runtime, ntfy.baseURL(), {}),
             .inspector = harness.inspector,
             .settings = {.signalBaseURL = ntfy.baseURL()},
             .primaryInterfaceName = [] { return std::nullopt; }});
        harness.punchCoordinatorFactory = [this, factory](HostPunchCoordinatorConfig config) {
            coordinator = factory(std::move(config));
            return coordinator;
        };
        server = harness.makeServer({.controlPort = 0, .mediaPort = 0, .punchPort = 0});
        ASSERT_TRUE(server);
        server->serverQueue()->sync([&] { server->startPunchCoordinator(); });
        ASSERT_TRUE(coordinator);
        ASSERT_NE(coordinator->boundPort(), 0);
        ASSERT_TRUE(testing::eventually([&] { return ntfy.openStreams() == 1; })) << "the coordinator listens";
    }

    void TearDown() override {
        server->serverQueue()->sync([&] { server->closeDoors(); });
        server.reset();
        coordinator.reset();
    }

    bool logged(const std::string& line) {
        for (auto& taken : harness.take(harness.logLines)) logs.push_back(std::move(taken));
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }

    const std::string secret = base64Encode(Bytes(32, 0x2C));
    ThreadRuntime runtime;
    NetIo io{runtime};
    testing::LoopbackNetwork network{io};
    testing::ServerHarness harness{runtime, network};
    testing::NtfyStandIn ntfy;
    std::shared_ptr<CurlHttpClient> http = std::make_shared<CurlHttpClient>(io);
    std::shared_ptr<HostPunchCoordinatorInterface> coordinator;
    std::shared_ptr<HostServer> server;
    std::vector<std::string> logs;
};

TEST_F(HostServerPunchNetTest, APunchedClientsNextDatagramReachesAdmission) {
    testing::LoopbackPeer client;
    const Bytes nonce(16, 0x3D);
    const SignalEnvelope request{.type = "punchRequest",
                                 .sessionNonce = base64Encode(nonce),
                                 .senderID = "CLIENT",
                                 .natType = "cone",
                                 .publicIPv4 = "127.0.0.1",
                                 .publicPort = client.port(),
                                 .timestampMs = runtime.clock().wallMs()};
    HttpRequest post{.method = "POST",
                     .url = ntfy.baseURL() + "/" + E2EESignalCrypto::deriveTopic(secret, server->hostID()),
                     .idleTimeout = 4s};
    const std::string sealed = *E2EESignalCrypto::seal(request, secret);
    post.body.assign(sealed.begin(), sealed.end());
    testing::Collected<int> statuses;
    http->send(post, runtime.makeQueue("test"),
               [&](std::expected<HttpResponse, HttpError> result) { statuses.add(result ? result->status : -1); });
    ASSERT_TRUE(statuses.waitFor(1));
    ASSERT_EQ(statuses.values()[0], 200);
    ASSERT_TRUE(client.receive(5000ms)) << "the host's probes reach the client";

    Bytes probe = PacketHeader::make(PacketChannel::probe, {}, 0, 46, 0, 0).serialize();
    const auto packet = PunchPacketWire::build(secret, nonce, PunchPacketWire::clientRole, 0,
                                               static_cast<uint64_t>(runtime.clock().wallUs()));
    probe.insert(probe.end(), packet->begin(), packet->end());
    const uint16_t punchPort = coordinator->boundPort();
    client.sendTo(punchPort, probe);
    const std::string punchedLine =
        "[Punch] 客户端 127.0.0.1:" + std::to_string(client.port()) + " IPv4 打洞连通 (P2P 直连)";
    ASSERT_TRUE(testing::eventually([&] { return logged(punchedLine); }));
    EXPECT_TRUE(harness.sessions->singleUDPSessions().empty()) << "a probe opens no session";

    const Bytes first = firstChunk();
    client.sendTo(punchPort, first);
    ASSERT_TRUE(testing::eventually([&] { return harness.sessions->singleUDPSessions().size() == 1; }));
    const auto made = harness.sessions->singleUDPSessions()[0];
    EXPECT_EQ(made.remoteIP, "127.0.0.1");
    EXPECT_EQ(made.path, NetworkPathKind::ipv4Punch);
    EXPECT_EQ(harness.sessions->contexts().back().mediaPort, punchPort);
    ASSERT_TRUE(testing::eventually([&] { return !made.session->singleUDPOfferedTaken().empty(); }));
    EXPECT_EQ(made.session->singleUDPOfferedTaken().front(), first);

    // The session's datagrams leave through the punch port to the client.
    while (client.receive(0ms)) {}
    ASSERT_TRUE(made.send(Bytes{0x4F, 0x56, 1, 2}));
    std::optional<testing::LoopbackPeer::Datagram> reply;
    for (int i = 0; i < 200 && (!reply || reply->bytes != Bytes{0x4F, 0x56, 1, 2}); ++i) reply = client.receive(25ms);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, (Bytes{0x4F, 0x56, 1, 2}));
    EXPECT_EQ(reply->fromPort, punchPort);
}

}  // namespace
}  // namespace orvane
