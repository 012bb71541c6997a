// The bridge's listeners, adverts and connection loops on the in-memory
// network and virtual time: one request per connection, the buffer limit,
// fallback ports, the bounds on connections and flows, and what stop() ends.

#include "core/bridge/KorvellBridgeServer.h"

#include <gtest/gtest.h>

#include "core/bridge/KorvellHTTPRequestBuffer.h"
#include "core/common/JsonCodingDetail.h"
#include "tests/core/bridge/support/BridgeServerFixture.h"

namespace orvane {
namespace korvell_bridge_listeners_test {
namespace {

using namespace std::chrono_literals;
using Json = json::Json;
using Packet = KorvellRealtimePacket;

constexpr KorvellBridgeServerOptions::Ports testPorts{
    .releaseTCP = 29'801, .releaseUDP = 29'802, .devTCP = 29'811, .devUDP = 29'812};

class KorvellBridgeListenersTest : public testing::BridgeServerFixture {
  protected:
    void SetUp() override {
        phone = device("phone-1", "Phone");
        pair({phone});
    }

    void startServer() {
        server = KorvellBridgeServer::create({.runtime = runtime,
                                              .store = store,
                                              .addressScan = [] { return addresses(); },
                                              .deviceRecordFolder = folder / "records",
                                              .network = &network,
                                              .preferredPorts = testPorts});
        recorder.install(*server);
        server->updateRemoteContext({.hostName = "Studio"});
        server->start(false);
        drive();
    }

    std::shared_ptr<InMemoryStreamPeer> connect(uint16_t port = testPorts.releaseTCP,
                                                std::optional<std::string> interfaceName = std::nullopt) {
        auto peer = network.connectTcp(port, {.address = "192.168.1.50", .port = ++clientPort}, interfaceName);
        drive();
        return peer;
    }

    static std::string text(const Bytes& bytes) { return toString(bytes); }
    static Json bodyOf(const std::string& response) {
        return Json::parse(response.substr(response.find("\r\n\r\n") + 4), nullptr, false);
    }

    KorvellBridgePairedDevice phone;
    std::shared_ptr<KorvellBridgeServer> server;
    uint16_t clientPort = 40'000;
};

TEST_F(KorvellBridgeListenersTest, ARequestInSegmentsIsAnsweredOnceAndTheConnectionCloses) {
    startServer();
    auto peer = connect();
    ASSERT_TRUE(peer);
    const std::string wire = "GET /api/v2/status HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
    for (size_t at = 0; at < wire.size(); at += 7) {
        EXPECT_TRUE(peer->received().empty());
        peer->send(asBytes(std::string_view(wire).substr(at, 7)));
        drive();
    }
    peer->send(asBytes("GET /api/v2/ping HTTP/1.1\r\n\r\n"));
    drive();
    const std::string response = text(peer->received());
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
    EXPECT_EQ(response.find("HTTP/1.1", 1), std::string::npos);  // the second request is never answered
    EXPECT_EQ(bodyOf(response)["tcp_port"], testPorts.releaseTCP);
    EXPECT_EQ(bodyOf(response)["transport"], "lan");
    EXPECT_TRUE(peer->isCancelled());
}

TEST_F(KorvellBridgeListenersTest, TheBufferHoldsAtMost256KiB) {
    startServer();
    auto full = connect();
    const std::string head = "GET / HTTP/1.1\r\nX: ";
    full->send(asBytes(head));
    full->send(Bytes(KorvellHTTPRequestBuffer::maxBufferedBytes - head.size(), 'a'));
    drive();
    EXPECT_FALSE(full->isCancelled());
    full->send(Bytes(1, 'a'));
    drive();
    EXPECT_TRUE(full->isCancelled());
    EXPECT_TRUE(full->received().empty());

    auto half = connect();
    half->send(asBytes("GET /api/v2/status HTTP/1.1\r\n"));
    half->closeSending();
    drive();
    EXPECT_TRUE(half->isCancelled());
    EXPECT_TRUE(half->received().empty());
}

TEST_F(KorvellBridgeListenersTest, ConnectionsAreBoundedInNumberAndTime) {
    startServer();
    std::vector<std::shared_ptr<InMemoryStreamPeer>> peers;
    for (size_t i = 0; i < KorvellBridgeServer::maxOpenConnections; ++i) peers.push_back(connect());
    EXPECT_FALSE(peers.front()->isCancelled());
    peers.push_back(connect());
    EXPECT_TRUE(peers.front()->isCancelled());  // the oldest gave way
    EXPECT_FALSE(peers[1]->isCancelled());
    runtime.advance(KorvellBridgeServer::requestDeadline - 1ms);
    EXPECT_FALSE(peers.back()->isCancelled());
    runtime.advance(1ms);
    for (const auto& peer : peers) EXPECT_TRUE(peer->isCancelled());
}

TEST_F(KorvellBridgeListenersTest, TakenPortsFallBackAndTheStatusTellsWhichWereBound) {
    network.refusePort(testPorts.releaseTCP, NetError::from("bind", std::make_error_code(std::errc::address_in_use)));
    network.refusePort(testPorts.devUDP, NetError::from("bind", std::make_error_code(std::errc::address_in_use)));
    startServer();
    const auto status = server->currentStatus();
    EXPECT_NE(status.releaseTCPPort, testPorts.releaseTCP);
    EXPECT_NE(status.releaseTCPPort, 0);
    EXPECT_EQ(status.releaseUDPPort, testPorts.releaseUDP);
    EXPECT_EQ(status.devTCPPort, testPorts.devTCP);
    EXPECT_NE(status.devUDPPort, testPorts.devUDP);
    const auto link = status.pairingURI(KorvellBridgeTrack::release, KorvellBridgeRemoteContext{});
    ASSERT_TRUE(link);
    EXPECT_NE(link->find("&p=" + std::to_string(status.releaseTCPPort) + "&"), std::string::npos) << *link;

    auto peer = connect(status.releaseTCPPort, "awdl0");
    peer->send(asBytes("GET /api/v2/status HTTP/1.1\r\n\r\n"));
    drive();
    const Json document = bodyOf(text(peer->received()));
    EXPECT_EQ(document["tcp_port"], status.releaseTCPPort);
    EXPECT_EQ(document["transport"], "awdl");

    // The adverts carry the bound ports, the TXT record on TCP only.
    auto services = network.advertisedServices();
    std::ranges::sort(services, {}, &ServiceRecord::type);
    const std::string name = "iPad \u2192 Studio";
    const std::vector<std::pair<std::string, std::string>> txt{{"v", "2.1"}, {"os", "mac"}, {"m", "d"}};
    EXPECT_EQ(services, (std::vector<ServiceRecord>{
                            {.name = name, .type = "_korvell-dev-udp._udp", .port = status.devUDPPort},
                            {.name = name, .type = "_korvell-dev._tcp", .port = status.devTCPPort, .txt = txt},
                            {.name = name, .type = "_korvell-udp._udp", .port = status.releaseUDPPort},
                            {.name = name, .type = "_korvell._tcp", .port = status.releaseTCPPort, .txt = txt},
                        }));
    server->stop();
    EXPECT_TRUE(network.advertisedServices().empty());
}

TEST_F(KorvellBridgeListenersTest, FlowsAreBoundedAndSilentOnesGo) {
    startServer();
    const Packet move{Packet::Move{.dx = 3, .dy = 4}};
    const auto from = [](int i) { return NetEndpoint{.address = "10.1.0." + std::to_string(i), .port = 5000}; };
    for (int i = 0; i <= static_cast<int>(KorvellBridgeServer::maxOpenFlows); ++i) {
        runtime.advance(10ms);
        network.deliverUdp(testPorts.releaseUDP, from(i), companionFrame(phone, move, static_cast<uint64_t>(i + 1)));
        drive();
    }
    // The first flow, heard from least recently, gave way to the 65th.
    EXPECT_EQ(network.udpFlowCount(testPorts.releaseUDP), KorvellBridgeServer::maxOpenFlows);
    EXPECT_EQ(server->currentStatus().acceptedPackets, KorvellBridgeServer::maxOpenFlows + 1);
    runtime.advance(KorvellBridgeServer::flowSilenceLimit + 1s);
    EXPECT_EQ(network.udpFlowCount(testPorts.releaseUDP), 0u);
}

// After stop() has released held controls nothing may press them again: open
// connections and flows end, and what arrives on them is not passed on.
TEST_F(KorvellBridgeListenersTest, StopEndsConnectionsAndFlows) {
    startServer();
    const NetEndpoint companion{.address = "10.1.0.9", .port = 5000};
    const Packet press{Packet::Button{.button = 0, .action = 0, .clickState = 1}};
    network.deliverUdp(testPorts.releaseUDP, companion, companionFrame(phone, press, 1));
    drive();
    EXPECT_EQ(server->currentStatus().acceptedPackets, 1u);
    auto peer = connect();
    peer->send(asBytes("GET /api/v2/status HTTP/1.1\r\n"));
    drive();

    server->stop();
    drive();
    EXPECT_TRUE(peer->isCancelled());
    EXPECT_EQ(network.udpFlowCount(testPorts.releaseUDP), 0u);
    recorder.takeEvents();
    // A datagram sent after stop reaches no one.
    network.deliverUdp(testPorts.releaseUDP, companion, companionFrame(phone, press, 2));
    drive();
    EXPECT_TRUE(recorder.takeEvents().empty());
    EXPECT_EQ(server->currentStatus().acceptedPackets, 1u);
}

TEST_F(KorvellBridgeListenersTest, HeartbeatsAreAnsweredOnTheirFlow) {
    startServer();
    const NetEndpoint companion{.address = "10.1.0.9", .port = 5000};
    const Packet heartbeat{Packet::Heartbeat{.seq = 7, .clientTimeMs = 99}};
    network.deliverUdp(testPorts.releaseUDP, companion, companionFrame(phone, heartbeat, 1));
    drive();
    const auto sent = network.takeSentDatagrams();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fromPort, testPorts.releaseUDP);
    EXPECT_EQ(sent[0].to.port, 5000);
    const auto key = KorvellBridgeCrypto::deriveUDPSessionKey(phone.secretBase64);
    const auto opened = KorvellBridgeCrypto::openUDP(ByteView(sent[0].bytes).subspan(19), *key,
                                                     {KorvellBridgeConstants::serverToClientSalt, 1},
                                                     ByteView(sent[0].bytes).first(19));
    ASSERT_TRUE(opened);
    const auto ack = Packet::decodePayload(*opened);
    ASSERT_TRUE(ack);
    EXPECT_EQ(std::get<Packet::Ack>(ack->value).seq, 7u);
}

}  // namespace
}  // namespace korvell_bridge_listeners_test
}  // namespace orvane
