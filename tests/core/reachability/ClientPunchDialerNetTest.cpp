// The client's punch dial end to end on loopback against the host's punch
// coordinator, as in its own net test: the curl client on the signalling
// stand-in, real punch sockets, the relay stand-in, and coturn or a STUN
// stand-in. Both inspectors report loopback addresses only.

#include "core/reachability/ClientPunchDialer.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/reachability/HostPunchCoordinator.h"
#include "core/reachability/IPv4PunchUDPSocket.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/Coturn.h"
#include "support/FakeSTUNServer.h"
#include "support/FixedInspector.h"
#include "support/LoopbackPeer.h"
#include "support/RelayStandIn.h"
#include "tests/platform/net/support/Collected.h"
#include "tests/platform/net/support/Eventually.h"
#include "tests/platform/net/support/NtfyStandIn.h"

namespace orvane {
namespace client_punch_dialer_net_test {
namespace {

using namespace std::chrono_literals;
using testing::Collected;
using testing::FakeSTUNServer;

const std::string secret = "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=";
const std::string hostID = "HOST";

// A STUN stand-in that maps every asker to `ip`:`port`.
FakeSTUNServer::Answer mapsTo(std::array<uint8_t, 4> ip, uint16_t port) {
    return [ip, port](const std::vector<uint8_t>& request) {
        return std::vector<std::vector<uint8_t>>{
            FakeSTUNServer::response(request, FakeSTUNServer::xorMapped(ip, port))};
    };
}

// A loopback port nothing listens on now.
uint16_t unusedPort() {
    testing::LoopbackPeer probe;
    return probe.port();
}

class ClientPunchDialerNetTest : public ::testing::Test {
  protected:
    ~ClientPunchDialerNetTest() override {
        if (coordinator) coordinator->stop();
    }

    std::shared_ptr<PunchSocketInterface> makeSocket() {
        return std::make_shared<IPv4PunchSocketAdapter>(IPv4PunchUDPSocket::make(io, runtime));
    }

    // Starts the host's coordinator and waits until it listens and knows its mapping.
    void startHost(std::vector<STUNServer> stun, std::optional<std::string> relay) {
        coordinator = HostPunchCoordinator::make(
            runtime, hostID, [] { return secret; }, 0,
            {.socket = makeSocket(),
             .rendezvous = rendezvous,
             .inspector = std::make_shared<testing::FixedInspector>(std::vector<std::string>{"127.0.0.1"}),
             .settings = {.signalBaseURL = ntfy.baseURL(), .relayEndpoint = relay, .stunServers = std::move(stun)},
             .primaryInterfaceName = [] { return std::nullopt; }});
        coordinator->setOnPeerPunched([this](const std::string& ip, uint16_t port, bool viaRelay) {
            punched.add(ip + ":" + std::to_string(port) + (viaRelay ? " relay" : ""));
        });
        coordinator->setOnOrvaneDatagram([this](const PunchDatagram& datagram) { datagrams.add(datagram.bytes); });
        coordinator->start();
        ASSERT_NE(coordinator->boundPort(), 0);
        ASSERT_TRUE(testing::eventually([&] { return ntfy.openStreams() == 1; })) << "the host listens";
        ASSERT_TRUE(testing::eventually([&] { return coordinator->natSnapshot().publicIPv4.has_value(); }, 10s));
    }

    ClientPunchDialer::Result dial(std::vector<STUNServer> stun, std::vector<std::string> lan, double timeout,
                                   std::string recordSecret = secret) {
        ClientPunchDialer::Request request;
        request.record.hostID = hostID;
        request.record.secretKeyBase64 = std::move(recordSecret);
        request.record.signalServerURL = ntfy.baseURL();
        request.timeout = std::chrono::duration<double>(timeout);
        request.onDiagnostics = [this](const PunchDiagnosticsSnapshot& d) { reports.add(d); };
        Collected<ClientPunchDialer::Result> results;
        handle = ClientPunchDialer::dial({.runtime = &runtime,
                                          .sockets = {.make = [this] { return makeSocket(); }, .adopt = nullptr},
                                          .rendezvous = rendezvous,
                                          .inspector = std::make_shared<testing::FixedInspector>(std::move(lan)),
                                          .settings = {.stunServers = std::move(stun)},
                                          .makeBurstSockets = nullptr,
                                          .burst = {}},
                                         std::move(request), queue,
                                         [&](ClientPunchDialer::Result result) { results.add(std::move(result)); });
        EXPECT_TRUE(results.waitFor(1, 20s));
        return results.values().at(0);
    }

    std::vector<std::string> stages() const {
        std::vector<std::string> texts;
        for (const auto& report : reports.values()) texts.push_back(report.stage);
        return texts;
    }

    ThreadRuntime runtime;
    NetIo io{runtime};
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("test");
    testing::NtfyStandIn ntfy;
    testing::RelayStandIn relay;
    std::shared_ptr<CurlHttpClient> http = std::make_shared<CurlHttpClient>(io);
    std::shared_ptr<E2EERendezvousClient> rendezvous = E2EERendezvousClient::make(http, runtime, ntfy.baseURL(), {});
    std::shared_ptr<HostPunchCoordinator> coordinator;
    std::shared_ptr<PunchDialHandle> handle;
    Collected<std::string> punched;
    Collected<Bytes> datagrams;
    Collected<PunchDiagnosticsSnapshot> reports;
};

TEST_F(ClientPunchDialerNetTest, DirectPathThroughRealSTUN) {
    if (!testing::Coturn::installed())
        GTEST_SKIP() << "turnserver (coturn) is not installed; scripts/deps.sh installs it";
    testing::CoturnFolder folder;
    testing::Coturn coturn(unusedPort(), folder.path());
    ASSERT_TRUE(coturn.waitUntilReady());
    const std::vector<STUNServer> stun{{"127.0.0.1", coturn.port()}};
    startHost(stun, "127.0.0.1:" + std::to_string(relay.port()));

    const auto result = dial(stun, {"127.0.0.1"}, 8);
    ASSERT_TRUE(result) << result.error().description;
    const std::string punchPort = std::to_string(coordinator->boundPort());
    const auto texts = stages();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "1/4 正在并发探测 IPv4 NAT 与建立信令…");
    EXPECT_TRUE(texts[1].starts_with("2/4 本机 CONE · 127.0.0.1:")) << texts[1];
    // The host probes as soon as it has the request, so on loopback its
    // probe may win the race with its offer: stage 3/4 shows only then.
    if (texts.size() > 3) {
        EXPECT_EQ(texts[2], "3/4 宿主机 CONE · 127.0.0.1:" + punchPort + "，正在并发 IPv4 UDP 打洞…");
    }
    EXPECT_TRUE(std::regex_match(
        texts.back(), std::regex("4/4 IPv4 P2P 打洞成功 → 127\\.0\\.0\\.1:" + punchPort + " \\([0-9]+ ms\\)")))
        << texts.back();
    EXPECT_EQ(result->peerIP, "127.0.0.1");
    EXPECT_EQ(result->peerPort, coordinator->boundPort());
    EXPECT_FALSE(result->viaRelay);
    EXPECT_EQ(result->diagnostics.stage, texts.back());

    ASSERT_TRUE(punched.waitFor(1)) << "the host hears the probeAcks";
    EXPECT_EQ(punched.values()[0], "127.0.0.1:" + std::to_string(result->socket->boundPort()));
    const Bytes ping = PacketHeader::make(PacketChannel::ping, {}, 0, 0, 7, 0).serialize();
    EXPECT_TRUE(result->socket->sendRaw(ping, "127.0.0.1", coordinator->boundPort()));
    ASSERT_TRUE(datagrams.waitFor(1));
    EXPECT_EQ(datagrams.values().back(), ping);
    result->socket->close();
}

TEST_F(ClientPunchDialerNetTest, ThroughTheRelayWhenNeitherMappingIsReachable) {
    FakeSTUNServer hostSTUN(mapsTo({127, 0, 0, 2}, unusedPort()));
    FakeSTUNServer clientSTUN(mapsTo({127, 0, 0, 3}, unusedPort()));
    startHost({{"127.0.0.1", hostSTUN.port()}}, "127.0.0.1:" + std::to_string(relay.port()));

    // An empty LAN list: the host probes every LAN entry, which would open a direct path.
    const auto result = dial({{"127.0.0.1", clientSTUN.port()}}, {}, 8);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_TRUE(std::regex_match(stages().back(), std::regex("4/4 加密中继连通 \\([0-9]+ ms\\)"))) << stages().back();
    EXPECT_TRUE(result->viaRelay);
    EXPECT_EQ(result->peerIP, "127.0.0.1");
    EXPECT_EQ(result->peerPort, relay.port());
    ASSERT_TRUE(result->relayToken16);
    EXPECT_EQ(result->relayToken16->size(), 16u);
    EXPECT_EQ(result->hostDirectIP, "127.0.0.2");

    // Three 82-byte probeAck frames under the nonce went back to the relay
    // for the hit (and three for any host packet that came before the dial
    // had ended: the host answers the client's relay probes too).
    const auto isAck = [&](const std::vector<uint8_t>& frame) {
        const auto header = PacketHeader::deserialize(ByteView(frame).subspan(RelayFrame::headerSize));
        return header && header->channel == PacketChannel::probeAck;
    };
    std::vector<std::vector<uint8_t>> acks;
    ASSERT_TRUE(testing::eventually([&] {
        acks = relay.framesFrom(result->socket->boundPort());
        std::erase_if(acks, [&](const auto& frame) { return !isAck(frame); });
        return acks.size() >= 3;
    }));
    std::this_thread::sleep_for(100ms);
    acks = relay.framesFrom(result->socket->boundPort());
    std::erase_if(acks, [&](const auto& frame) { return !isAck(frame); });
    EXPECT_EQ(acks.size() % 3, 0u) << acks.size();
    for (const auto& frame : acks) {
        EXPECT_EQ(frame.size(), 82u);
        EXPECT_EQ(Bytes(frame.begin() + 4, frame.begin() + 20), *result->relayToken16);
    }
    ASSERT_TRUE(punched.waitFor(1));
    EXPECT_EQ(punched.values()[0], "127.0.0.1:" + std::to_string(relay.port()) + " relay");
    result->socket->close();
}

TEST_F(ClientPunchDialerNetTest, FailuresNameTheirStage) {
    {
        SCOPED_TRACE("-101: STUN is silent");
        FakeSTUNServer silent([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{}; });
        const auto result = dial({{"127.0.0.1", silent.port()}}, {}, 4);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, -101);
        EXPECT_EQ(reports.values().back().stage, "STUN 探测失败（无 IPv4 外网路径）");
        EXPECT_EQ(reports.values().back().lastError, "当前网络无法访问 IPv4 STUN 服务器");
    }
    FakeSTUNServer clientSTUN(mapsTo({127, 0, 0, 3}, unusedPort()));
    {
        SCOPED_TRACE("-102: nobody answers");
        const auto started = std::chrono::steady_clock::now();
        const auto result = dial({{"127.0.0.1", clientSTUN.port()}}, {}, 4);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, -102);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 2200ms) << "the offer wait of a 4 s budget";
        EXPECT_EQ(reports.values().back().stage, "信令超时：宿主机未响应");
        EXPECT_EQ(reports.values().back().lastError, "未收到宿主机加密信令应答（请确认宿主机已启动且配对密钥一致）");
    }
    {
        SCOPED_TRACE("-104: a secret too short for a punch packet");
        const size_t before = reports.size();
        const auto result = dial({{"127.0.0.1", clientSTUN.port()}}, {}, 4, "c2hvcnQ=");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, -104);
        EXPECT_EQ(result.error().description, "Failed to build punch packet");
        EXPECT_EQ(reports.size(), before + 1) << "only the first stage was reported";
    }
    {
        SCOPED_TRACE("-103: both mappings unreachable and no relay");
        FakeSTUNServer hostSTUN(mapsTo({127, 0, 0, 2}, unusedPort()));
        startHost({{"127.0.0.1", hostSTUN.port()}}, std::nullopt);
        const auto result = dial({{"127.0.0.1", clientSTUN.port()}}, {}, 4);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, -103);
        EXPECT_EQ(reports.values().back().stage, "IPv4 打洞超时（双端对称 NAT 需配置中继）");
        EXPECT_EQ(reports.values().back().lastError, "未穿透双端 NAT（本机 cone ↔ 宿主机 cone），未配置加密中继服务器");
    }
}

}  // namespace
}  // namespace client_punch_dialer_net_test
}  // namespace orvane
