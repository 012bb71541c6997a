#include "core/common/JsonCodingDetail.h"
#include "core/reachability/HostPunchCoordinator.h"

#include <gtest/gtest.h>

#include <set>

#include "core/common/Base64.h"
#include "core/wire/PacketHeader.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/FixedInspector.h"
#include "support/RecordingPunchSocket.h"
#include "support/SignalReference.h"
#include "tests/platform/net/support/RecordingHttpClient.h"

namespace orvane {
namespace host_punch_coordinator_test {
namespace {

using namespace std::chrono_literals;
using Sent = testing::RecordingPunchSocket::Sent;

constexpr int64_t startWallMs = 1'800'000'000'000;
const std::string rendezvousHost = "203.0.113.7";
const std::string nonceText = "AAECAwQFBgcICQoLDA0ODw==";
const Bytes nonce = *base64Decode(nonceText);

class HostPunchCoordinatorTest : public ::testing::Test {
  protected:
    HostPunchCoordinatorTest() {
        runtime.setWallMs(startWallMs);
        socket->fullProbeAnswer = [this] {
            return NATMappingSnapshot{
                .natType = hostNAT, .publicIPv4 = "198.51.100.200", .publicPort = 41000, .updatedAt = socket->now()};
        };
    }

    void make(RendezvousSettings settings) {
        coordinator = HostPunchCoordinator::make(
            runtime, "HOST", [this] { return secret; }, 9472,
            {.socket = socket,
             .rendezvous = rendezvous,
             .inspector = std::make_shared<testing::FixedInspector>(std::vector<std::string>{"192.168.1.20"}),
             .settings = std::move(settings),
             .primaryInterfaceName = [] { return std::string("eth0"); }});
        coordinator->setOnLog([this](const std::string& line) { logs.push_back(line); });
        coordinator->setOnNATUpdated([this](const NATMappingSnapshot& nat) { natUpdates.push_back(nat); });
        coordinator->setOnPeerPunched([this](const std::string& ip, uint16_t port, bool viaRelay) {
            punched.push_back(ip + ":" + std::to_string(port) + (viaRelay ? " relay" : ""));
        });
        coordinator->setOnOrvaneDatagram([this](const PunchDatagram& datagram) {
            datagrams.push_back(datagram.bytes);
            datagramTokens.push_back(datagram.viaRelay ? datagram.relayToken : std::nullopt);
        });
    }
    void start(std::vector<STUNServer> publicServers = {{"198.51.100.1", 3478}}) {
        make(RendezvousSettings::forRendezvousHost(rendezvousHost, std::move(publicServers)));
        coordinator->start();
        runtime.runUntilIdle();
    }

    std::shared_ptr<testing::RecordingHttpClient::Call> listenCall() const {
        std::shared_ptr<testing::RecordingHttpClient::Call> latest;
        for (auto& call : http->openCalls()) {
            if (call->streamed) latest = call;
        }
        return latest;
    }
    std::string topic() const { return E2EESignalCrypto::deriveTopic(secret, "HOST"); }

    SignalEnvelope request(std::string natType, std::optional<std::string> publicIPv4, uint16_t publicPort,
                           int64_t stride = 0) const {
        return {.type = "punchRequest",
                .sessionNonce = nonceText,
                .senderID = "CLIENT",
                .natType = std::move(natType),
                .publicIPv4 = std::move(publicIPv4),
                .publicPort = publicPort,
                .portStride = stride,
                .localPort = 0,
                .timestampMs = runtime.clock().wallMs()};
    }
    void deliverRequest(const SignalEnvelope& envelope, std::string_view sealingSecret) {
        auto sealed = E2EESignalCrypto::seal(envelope, sealingSecret);
        http->pushLine(*listenCall(), R"({"event":"message","message":")" + *sealed + "\"}");
        runtime.runUntilIdle();
    }

    static Bytes clientProbe(ByteView packet, PacketChannel channel = PacketChannel::probe) {
        Bytes datagram = PacketHeader::make(channel, {}, 0, static_cast<uint16_t>(packet.size()), 0, 0).serialize();
        datagram.insert(datagram.end(), packet.begin(), packet.end());
        return datagram;
    }
    Bytes ourClientProbe(uint8_t role = PunchPacketWire::clientRole, int64_t skewUs = 0) const {
        return clientProbe(*PunchPacketWire::build(secret, nonce, role, 0, runtime.clock().wallUs() + skewUs));
    }

    std::vector<Sent> sentTo(const std::string& ip) const {
        std::vector<Sent> found;
        for (const auto& sent : socket->sent) {
            if (sent.ip == ip && !sent.viaRelay) found.push_back(sent);
        }
        return found;
    }
    std::vector<Sent> relayed() const {
        std::vector<Sent> found;
        for (const auto& sent : socket->sent) {
            if (sent.viaRelay) found.push_back(sent);
        }
        return found;
    }
    size_t logCount(std::string_view prefix) const {
        return static_cast<size_t>(
            std::count_if(logs.begin(), logs.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
    }

    VirtualRuntime runtime;
    std::string secret = "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=";
    std::string hostNAT = "cone";
    std::shared_ptr<testing::RecordingPunchSocket> socket =
        std::make_shared<testing::RecordingPunchSocket>(runtime.clock());
    std::shared_ptr<testing::RecordingHttpClient> http = std::make_shared<testing::RecordingHttpClient>();
    std::shared_ptr<E2EERendezvousClient> rendezvous =
        E2EERendezvousClient::make(http, runtime, "http://" + rendezvousHost + ":8470", {});
    std::shared_ptr<HostPunchCoordinator> coordinator;
    std::vector<std::string> logs;
    std::vector<NATMappingSnapshot> natUpdates;
    std::vector<std::string> punched;
    std::vector<Bytes> datagrams;
    std::vector<std::optional<Bytes>> datagramTokens;
};

std::string base64(ByteView bytes) { return base64Encode(bytes); }

TEST_F(HostPunchCoordinatorTest, AnswersAConeRequestEndToEndWithTheIndependentClient) {
    start();
    ASSERT_TRUE(listenCall());
    EXPECT_NE(listenCall()->request.url.find("/" + topic() + "/json?poll=0"), std::string::npos);
    EXPECT_EQ(logs.at(0), "[Punch] 纯 IPv4 单 UDP 打洞端口 0.0.0.0:9472 已启动 (IP_BOUND_IF=eth0 绕过 TUN)");

    const uint16_t clientPort = 40100;
    const int64_t punchAtUs = runtime.clock().wallUs() + 100'000;
    const auto prepared = testing::runSignalReference(nlohmann::json::array({
        {{"op", "seal"},
         {"secret", secret},
         {"envelope",
          {{"type", "punchRequest"},
           {"sessionNonce", nonceText},
           {"senderID", "PY"},
           {"natType", "cone"},
           {"publicIPv4", "127.0.0.1"},
           {"publicPort", clientPort},
           {"portStride", 0},
           {"localIPv4s", {"127.0.0.1"}},
           {"localPort", clientPort},
           {"timestampMs", startWallMs}}}},
        {{"op", "build"},
         {"secret", secret},
         {"nonce", nonceText},
         {"role", 2},
         {"flags", 5},
         {"timestampUs", punchAtUs}},
    }));
    if (!prepared) GTEST_SKIP() << "python3 with the cryptography module is not available";
    http->pushLine(*listenCall(),
                   R"({"event":"message","message":")" + (*prepared)[0]["text"].get<std::string>() + "\"}");
    runtime.runUntilIdle();

    // Two probes (public and LAN entry) per round, 30 ms apart.
    auto probes = sentTo("127.0.0.1");
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0].data.size(), 62u);
    EXPECT_EQ(probes[0].port, clientPort);
    EXPECT_EQ(logCount("[Punch] 收到客户端打洞请求"), 1u);
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "[Punch] 收到客户端打洞请求 (Host=cone ↔ Client=cone)，立即并发 IPv4 UDP 打洞 → 127.0.0.1:" +
                            std::to_string(clientPort)),
              logs.end());
    runtime.advance(100ms);
    probes = sentTo("127.0.0.1");
    ASSERT_EQ(probes.size(), 8u);
    EXPECT_EQ(probes[6].at - probes[0].at, 90ms);

    // Python's probe: three acknowledgements, one report, and the rounds stop.
    const auto packet = base64Decode((*prepared)[1]["packet"].get<std::string>());
    socket->deliver(clientProbe(*packet), "127.0.0.1", clientPort);
    EXPECT_EQ(punched, std::vector<std::string>{"127.0.0.1:40100"});
    const auto afterProbe = sentTo("127.0.0.1");
    ASSERT_EQ(afterProbe.size(), 11u);
    runtime.advance(2s);
    EXPECT_EQ(sentTo("127.0.0.1").size(), 11u);
    EXPECT_TRUE(relayed().empty());

    auto offers = http->callsTo("/" + topic());
    std::erase_if(offers, [](const auto& call) { return call->request.method != "POST"; });
    ASSERT_EQ(offers.size(), 1u);
    const std::string offerText(offers[0]->request.body.begin(), offers[0]->request.body.end());
    const auto checked = testing::runSignalReference(nlohmann::json::array({
        {{"op", "open"}, {"secret", secret}, {"text", offerText}},
        {{"op", "verify"},
         {"secret", secret},
         {"packet", base64(ByteView(probes[0].data).subspan(16))},
         {"nowUs", punchAtUs}},
        {{"op", "verify"},
         {"secret", secret},
         {"packet", base64(ByteView(afterProbe[8].data).subspan(16))},
         {"nowUs", punchAtUs}},
    }));
    ASSERT_TRUE(checked);
    const auto& offer = (*checked)[0]["envelope"];
    EXPECT_EQ(offer["type"], "punchOffer");
    EXPECT_EQ(offer["sessionNonce"], nonceText);
    EXPECT_EQ(offer["senderID"], coordinator->instanceID());
    EXPECT_EQ(offer["localPort"], 9472);
    EXPECT_EQ(offer["localIPv4s"], nlohmann::json::array({"192.168.1.20"}));
    EXPECT_EQ(offer["relayEndpoint"], rendezvousHost + ":9478");
    EXPECT_EQ(offer["publicIPv4"], "198.51.100.200");
    const auto& probeFields = (*checked)[1]["fields"];
    EXPECT_EQ(probeFields["role"], 1);
    EXPECT_EQ(probeFields["nonce"], nonceText);
    EXPECT_EQ(PacketHeader::deserialize(probes[0].data)->channel, PacketChannel::probe);
    const auto& ackFields = (*checked)[2]["fields"];
    EXPECT_EQ(ackFields["role"], 1);
    EXPECT_EQ(ackFields["flags"], 5);
    EXPECT_EQ(PacketHeader::deserialize(afterProbe[8].data)->channel, PacketChannel::probeAck);
}

TEST_F(HostPunchCoordinatorTest, ARelayedProbeIsAnsweredThroughTheRelayWithItsToken) {
    start();
    socket->deliver(ourClientProbe(), rendezvousHost, 9478, true, nonce);
    const auto frames = relayed();
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.data.size(), 82u);
        EXPECT_EQ(frame.token, nonce);
        EXPECT_EQ(frame.ip, rendezvousHost);
        EXPECT_EQ(frame.port, 9478);
    }
    EXPECT_EQ(punched, std::vector<std::string>{rendezvousHost + ":9478 relay"});
}

TEST_F(HostPunchCoordinatorTest, InboundDatagramsOtherThanGenuineClientProbesHaveNoEffect) {
    start();
    socket->deliver(ourClientProbe(PunchPacketWire::hostRole), "198.51.100.9", 5000);
    socket->deliver(ourClientProbe(PunchPacketWire::clientRole, -301'000'000), "198.51.100.9", 5000);
    Bytes wrongMagic = ourClientProbe();
    wrongMagic[0] ^= 0xFF;
    socket->deliver(wrongMagic, "198.51.100.9", 5000);
    EXPECT_TRUE(socket->sent.empty());
    EXPECT_TRUE(punched.empty());
    EXPECT_TRUE(datagrams.empty());

    const Bytes media = PacketHeader::make(PacketChannel::video, {}, 0, 4, 7, 0).serialize();
    socket->deliver(media, rendezvousHost, 9478, true, nonce);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0], media);
    EXPECT_EQ(datagramTokens[0], nonce);

    // A client acknowledgement reports the peer without a reply.
    socket->deliver(
        clientProbe(*PunchPacketWire::build(secret, nonce, 2, 0, runtime.clock().wallUs()), PacketChannel::probeAck),
        "198.51.100.9", 5000);
    EXPECT_EQ(punched.size(), 1u);
    EXPECT_TRUE(socket->sent.empty());
}

TEST_F(HostPunchCoordinatorTest, ProbeSchedules) {
    struct Case {
        const char* name;
        std::string hostNAT;
        SignalEnvelope request;
        std::vector<std::chrono::milliseconds> relayTimes;
    };
    const Case cases[] = {
        {"cone and cone", "cone", request("cone", "198.51.100.9", 30000), {300ms, 450ms, 600ms}},
        {"one symmetric", "symmetric", request("cone", "198.51.100.9", 30000), {650ms, 800ms, 950ms}},
        {"both symmetric", "symmetric", request("symmetric", "198.51.100.9", 30000), {0ms, 120ms, 240ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualRuntime caseRuntime;
        caseRuntime.setWallMs(startWallMs);
        auto caseSocket = std::make_shared<testing::RecordingPunchSocket>(caseRuntime.clock());
        caseSocket->fullProbeAnswer = [&] {
            return NATMappingSnapshot{.natType = c.hostNAT,
                                      .publicIPv4 = "198.51.100.200",
                                      .publicPort = 41000,
                                      .updatedAt = caseSocket->now()};
        };
        auto caseHttp = std::make_shared<testing::RecordingHttpClient>();
        auto caseCoordinator = HostPunchCoordinator::make(
            caseRuntime, "HOST", [this] { return secret; }, 9472,
            {.socket = caseSocket,
             .rendezvous = E2EERendezvousClient::make(caseHttp, caseRuntime, "http://" + rendezvousHost + ":8470", {}),
             .inspector = std::make_shared<testing::FixedInspector>(std::vector<std::string>{"192.168.1.20"}),
             .settings = RendezvousSettings::forRendezvousHost(rendezvousHost),
             .primaryInterfaceName = [] { return std::nullopt; }});
        caseCoordinator->start();
        caseRuntime.runUntilIdle();
        const auto startedAt = caseRuntime.clock().monotonicNs();
        caseCoordinator->handleSignalEnvelope(c.request);
        caseRuntime.advance(5s);
        std::vector<std::chrono::milliseconds> relayTimes;
        std::vector<Sent> direct;
        for (const auto& sent : caseSocket->sent) {
            const auto at =
                std::chrono::duration_cast<std::chrono::milliseconds>(sent.at - std::chrono::nanoseconds(startedAt));
            if (sent.viaRelay) {
                relayTimes.push_back(at);
            } else {
                direct.push_back(sent);
            }
        }
        ASSERT_GE(relayTimes.size(), 3u);
        EXPECT_EQ(std::vector(relayTimes.begin(), relayTimes.begin() + 3), c.relayTimes);
        if (c.request.natType != "symmetric") {
            // 8 rounds at 30 ms, then 92 at 40 ms: one probe per round to the single target.
            ASSERT_EQ(direct.size(), 100u);
            EXPECT_EQ(direct[8].at - direct[7].at, 30ms);
            EXPECT_EQ(direct[9].at - direct[8].at, 40ms);
            EXPECT_LE(relayTimes.size(), 32u);
        } else {
            // 3 rounds over the public port and its 32 neighbours, then 50 batches of 36.
            ASSERT_EQ(direct.size(), 3u * 33u + 50u * 36u + 8u);
            std::set<uint16_t> neighbourhood;
            for (size_t i = 0; i < 33; ++i) neighbourhood.insert(direct[i].port);
            EXPECT_EQ(neighbourhood.size(), 33u);
            std::set<uint16_t> swept;
            size_t knownPortRepeats = 0;
            for (size_t i = 99; i < direct.size(); ++i) {
                if (direct[i].port == 30000) {
                    ++knownPortRepeats;
                    continue;
                }
                EXPECT_FALSE(neighbourhood.contains(direct[i].port));
                EXPECT_GE(direct[i].port, 1025);
                EXPECT_LE(direct[i].port, 65534);
                swept.insert(direct[i].port);
            }
            EXPECT_EQ(swept.size(), 1800u);
            EXPECT_EQ(knownPortRepeats, 8u);
            EXPECT_EQ(direct[99 + 36].at - direct[99].at, 25ms);
            EXPECT_EQ(direct[99 + 6 * 36].port, 30000);  // after the sixth batch
        }
    }
}

TEST_F(HostPunchCoordinatorTest, ASymmetricClientsNeighbourhoodFollowsItsStride) {
    start();
    auto symmetric = request("symmetric", std::nullopt, 0);
    symmetric.publicIPv4 = "";  // no sweep without an address: the long rounds follow
    coordinator->handleSignalEnvelope(symmetric);
    runtime.advance(5s);
    EXPECT_EQ(logCount("[Punch] 客户端为随机对称"), 0u);
    EXPECT_TRUE(sentTo("").empty());

    auto strided = request("symmetric", "198.51.100.9", 1030, 20);
    strided.sessionNonce = base64Encode(Bytes(16, 9));
    coordinator->handleSignalEnvelope(strided);
    runtime.runUntilIdle();
    std::vector<uint16_t> ports;
    for (const auto& sent : sentTo("198.51.100.9")) ports.push_back(sent.port);
    std::vector<uint16_t> expected = {1030};
    for (uint16_t port = 1038; port <= 1158; port += 8) expected.push_back(port);
    EXPECT_EQ(ports, expected);
}

TEST_F(HostPunchCoordinatorTest, TheMappingIsProbedBeforeAnsweringOnlyWhenOlderThan45Seconds) {
    start();
    const int probesAtStart = socket->fullProbes;
    // Keep the refresh loop's own rounds out of the count.
    coordinator->stop();
    runtime.setWallMs(startWallMs + 45'000);
    coordinator->handleSignalEnvelope(request("cone", "198.51.100.9", 30000));
    runtime.runUntilIdle();
    EXPECT_EQ(socket->fullProbes, probesAtStart + 1);  // the background refresh only (older than 18 s)

    runtime.setWallMs(startWallMs + 45'000 + 1);
    auto second = request("cone", "198.51.100.9", 30000);
    second.sessionNonce = base64Encode(Bytes(16, 3));
    coordinator->handleSignalEnvelope(second);
    runtime.runUntilIdle();
    EXPECT_EQ(socket->fullProbes, probesAtStart + 1);  // the refresh renewed the mapping at 45 s

    runtime.setWallMs(startWallMs + 45'000 + 45'001);  // 45.001 s after the refresh
    auto third = request("cone", "198.51.100.9", 30000);
    third.sessionNonce = base64Encode(Bytes(16, 4));
    const size_t updatesBefore = natUpdates.size();
    coordinator->handleSignalEnvelope(third);
    runtime.runUntilIdle();
    EXPECT_EQ(socket->fullProbes, probesAtStart + 2);  // foreground probe
    EXPECT_EQ(natUpdates.size(), updatesBefore + 1);
}

TEST_F(HostPunchCoordinatorTest, AcceptsEachRequestOnceAndIgnoresItsOwn) {
    start();
    auto own = request("cone", "198.51.100.9", 30000);
    own.senderID = coordinator->instanceID();
    coordinator->handleSignalEnvelope(own);
    auto offer = request("cone", "198.51.100.9", 30000);
    offer.type = "punchOffer";
    coordinator->handleSignalEnvelope(offer);
    runtime.runUntilIdle();
    EXPECT_EQ(logCount("[Punch] 收到客户端打洞请求"), 0u);
    coordinator->handleSignalEnvelope(request("cone", "198.51.100.9", 30000));
    coordinator->handleSignalEnvelope(request("cone", "198.51.100.9", 30000));
    runtime.runUntilIdle();
    EXPECT_EQ(logCount("[Punch] 收到客户端打洞请求"), 1u);
    EXPECT_EQ(coordinator->instanceID().size(), 12u);
    EXPECT_EQ(coordinator->instanceID()[8], '-');
}

TEST_F(HostPunchCoordinatorTest, ASilentStreamIsCutLoggedAndReopenedTwoSecondsLater) {
    start();
    auto first = listenCall();
    http->pushLine(*first, R"({"event":"open"})");
    runtime.advance(40s);
    EXPECT_EQ(logCount("[Signal] 断线重连中: cancelled"), 1u);
    EXPECT_TRUE(first->cancelled);
    EXPECT_FALSE(listenCall());
    runtime.advance(2s);
    ASSERT_TRUE(listenCall());
    EXPECT_NE(listenCall(), first);

    http->respond(*listenCall(), 500);
    runtime.runUntilIdle();
    EXPECT_EQ(logs.back(), "[Signal] 断线重连中: Signal subscribe HTTP 500");
}

TEST_F(HostPunchCoordinatorTest, ANewSecretMovesToItsTopicAndTheRevokedOneIsNotAnswered) {
    start();
    const std::string oldSecret = secret;
    const auto oldStream = listenCall();
    secret = "bmV3LXNlY3JldC1hZnRlci1hLWtleS1yZXNldCEhIQ==";
    deliverRequest(request("cone", "198.51.100.9", 30000), oldSecret);
    EXPECT_EQ(logCount("[Punch] 收到客户端打洞请求"), 0u);
    EXPECT_TRUE(socket->sent.empty());
    EXPECT_TRUE(oldStream->cancelled);
    runtime.advance(2s);
    ASSERT_TRUE(listenCall());
    EXPECT_NE(listenCall()->request.url.find("/" + topic() + "/json"), std::string::npos);

    // Keepalives do not hold a stream on a revoked topic: the watchdog's next
    // tick ends it and the new topic follows 2 s later.
    secret = "dGhpcmQtc2VjcmV0LWFmdGVyLWFub3RoZXItcmVzZXQ=";
    for (int i = 0; i < 5; ++i) {
        if (auto stream = listenCall()) http->pushLine(*stream, R"({"event":"keepalive"})");
        runtime.advance(2s);
    }
    ASSERT_TRUE(listenCall());
    EXPECT_NE(listenCall()->request.url.find("/" + topic() + "/json"), std::string::npos);
    EXPECT_EQ(logCount("[Signal]"), 0u);
}

TEST_F(HostPunchCoordinatorTest, TheNATLoopProbesFullyEvery33RoundsAndChecksQuicklyBetween) {
    const std::vector<STUNServer> publicServers = {
        {"198.51.100.1", 3478}, {"198.51.100.2", 3478}, {"198.51.100.3", 3478}, {"198.51.100.4", 3478}};
    start(publicServers);
    EXPECT_EQ(socket->fullProbes, 1);
    EXPECT_EQ(logs.back(), "[STUN] IPv4 NAT4=CONE · 198.51.100.200:41000");
    socket->quickAnswer = MappedAddress{"198.51.100.200", 41000};
    runtime.advance(18s * 32);
    EXPECT_EQ(socket->fullProbes, 1);
    EXPECT_EQ(socket->quickChecks, 32);
    EXPECT_EQ(socket->quickCheckHosts.front(), rendezvousHost);
    EXPECT_EQ(socket->quickCheckPorts.front(), 3478);
    runtime.advance(18s);
    EXPECT_EQ(socket->fullProbes, 2);  // round 33
    runtime.advance(18s * 33);
    EXPECT_EQ(socket->fullProbes, 3);  // round 66
    // Every full probe asks all six servers: the rendezvous server twice, then the public ones.
    std::vector<STUNServer> six = {{rendezvousHost, 3478}, {rendezvousHost, 3479}};
    six.insert(six.end(), publicServers.begin(), publicServers.end());
    for (const auto& asked : socket->fullProbeServers) EXPECT_EQ(asked, six);
    EXPECT_EQ(natUpdates.size(), 67u);
    EXPECT_GT(natUpdates.back().updatedAt, natUpdates.front().updatedAt);

    // A differing quick check turns into a full probe in the same round.
    socket->quickAnswer = MappedAddress{"198.51.100.200", 41001};
    runtime.advance(18s);
    EXPECT_EQ(socket->fullProbes, 4);
    EXPECT_EQ(natUpdates.size(), 68u);

    // Every server silent: each round reports offline.
    socket->fullProbeAnswer = [this] { return NATMappingSnapshot{.natType = "offline", .updatedAt = socket->now()}; };
    socket->quickAnswer.reset();
    runtime.advance(18s * 3);
    EXPECT_EQ(logCount("[STUN] IPv4 NAT4=offline"), 3u);
    EXPECT_EQ(coordinator->natSnapshot().natType, "offline");

    coordinator->stop();
    const int probes = socket->fullProbes;
    runtime.advance(60s);
    EXPECT_EQ(socket->fullProbes, probes);
}

TEST_F(HostPunchCoordinatorTest, ABusyPortLogsOnlyTheBindFailure) {
    socket->bindFailure = SocketError{"OrvanePunch", 98, "Address already in use"};
    start();
    runtime.advance(60s);
    EXPECT_EQ(logs, std::vector<std::string>{"[Punch] 绑定端口失败: Address already in use"});
    EXPECT_EQ(coordinator->boundPort(), 0);
    EXPECT_FALSE(coordinator->sendRaw(Bytes(20, 1), "198.51.100.9", 5000, std::nullopt));
    EXPECT_TRUE(http->calls().empty());
}

TEST_F(HostPunchCoordinatorTest, SendRawReachesAPeerDirectlyOrThroughTheRelay) {
    start();
    const Bytes data(20, 1);
    EXPECT_TRUE(coordinator->sendRaw(data, "198.51.100.9", 5000, std::nullopt));
    EXPECT_TRUE(coordinator->sendRaw(data, "198.51.100.9", 5000, nonce));
    EXPECT_FALSE(coordinator->sendRaw(data, "198.51.100.9", 5000, Bytes(15, 0)));
    EXPECT_FALSE(coordinator->sendRaw(data, "198.51.100.9", 0, std::nullopt));
    EXPECT_FALSE(coordinator->sendRaw(data, "peer.example", 5000, std::nullopt));
    ASSERT_EQ(socket->sent.size(), 2u);
    EXPECT_EQ(socket->sent[1].ip, rendezvousHost);

    coordinator->configure(std::nullopt, std::string("   "));
    EXPECT_EQ(coordinator->resolveRelayEndpoint(), (HostPunchCoordinator::RelayAddress{rendezvousHost, 9478}));
}

TEST_F(HostPunchCoordinatorTest, UnsetServicesStayOffAndSaySoOnce) {
    rendezvous = E2EERendezvousClient::make(http, runtime, "", {});
    make(RendezvousSettings::forRendezvousHost(std::nullopt));
    coordinator->start();
    runtime.advance(120s);
    EXPECT_EQ(logCount("[Signal]"), 1u);
    EXPECT_EQ(logCount("[STUN]"), 1u);
    EXPECT_TRUE(http->calls().empty());
    EXPECT_EQ(socket->fullProbes, 0);
}

}  // namespace
}  // namespace host_punch_coordinator_test
}  // namespace orvane

namespace orvane {
namespace host_punch_coordinator_test {
namespace {

TEST_F(HostPunchCoordinatorTest, TheServersFactoryGivesEachCoordinatorItsOwnSocket) {
    std::vector<std::shared_ptr<testing::RecordingPunchSocket>> sockets;
    const auto factory = HostPunchCoordinator::factory(
        runtime,
        [&] {
            sockets.push_back(std::make_shared<testing::RecordingPunchSocket>(runtime.clock()));
            return sockets.back();
        },
        {.socket = nullptr,
         .rendezvous = rendezvous,
         .inspector = std::make_shared<testing::FixedInspector>(std::vector<std::string>{"192.168.1.20"}),
         .settings = RendezvousSettings::forRendezvousHost(std::nullopt),
         .primaryInterfaceName = [] { return std::nullopt; }});
    const HostPunchCoordinatorConfig config{
        .hostID = "HOST", .secretKeyProvider = [this] { return secret; }, .bindPort = 9555};
    auto first = factory(config);
    first->start();
    EXPECT_EQ(first->boundPort(), 9555);
    // The server stops the previous coordinator before starting the next;
    // the old one going later must not close the new one's port.
    first->stop();
    auto second = factory(config);
    second->start();
    first.reset();
    runtime.runUntilIdle();
    EXPECT_EQ(second->boundPort(), 9555);
    EXPECT_EQ(sockets.size(), 2u);
}

}  // namespace
}  // namespace host_punch_coordinator_test
}  // namespace orvane
