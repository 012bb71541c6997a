#include <fmt/format.h>

// The front doors on the in-memory network: admission limits, media flows,
// probes, the advertisement and the endpoint record.

#include <gtest/gtest.h>

#include "core/wire/PacketHeader.h"
#include "platform/store/AtomicFile.h"
#include "support/VirtualServer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeHostSession;
using testing::VirtualServerTest;
using State = HostServerState;

class HostServerDoorsTest : public VirtualServerTest {
  protected:
    void SetUp() override {
        VirtualServerTest::SetUp();
        openDoors();
        harness.take(harness.logLines);
        harness.take(harness.records);
        harness.publishers->take();
    }

    bool sendFrom(const std::string& address, uint16_t port, const Bytes& datagram) {
        return network.deliverUdp(server->boundMediaPort(), {address, port}, datagram);
    }
};

Bytes probe(uint16_t declaredLength, size_t carried) {
    Bytes datagram = PacketHeader::make(PacketChannel::probe, PacketFlags{}, 1, declaredLength, 9, 100).serialize();
    datagram.resize(datagram.size() + carried, 0xAB);
    return datagram;
}

TEST_F(HostServerDoorsTest, ANinthPendingClientClosesTheOldest) {
    for (int i = 0; i < 8; ++i) connectClient(fmt::format("::ffff:192.168.1.{}", 50 + i));
    auto sessions = harness.sessions->sessions();
    for (const auto& session : sessions) EXPECT_TRUE(session->closeHistory().empty());
    connectClient("::ffff:192.168.1.70");
    EXPECT_EQ(sessions[0]->closeHistory(),
              (std::vector<FakeHostSession::Close>{
                  {"Pending session limit exceeded", VirtualWorkspaceClosePolicy::preserveForGracePeriod, true}}));
    EXPECT_EQ(debug().pendingSessionOrder.size(), 8u);
    EXPECT_TRUE(peers[0]->isCancelled());
}

TEST_F(HostServerDoorsTest, OneAddressHoldsFourWaitingPlacesAndItsFloodNeverKeepsAnotherClientOut) {
    auto honest = connectClient("::ffff:192.168.1.9");
    const size_t made = harness.sessions->sessions().size();
    // Silent connections wait in the gate, four from one address; the rest
    // are closed as they arrive, and no session is made for any of them.
    std::vector<std::shared_ptr<InMemoryStreamPeer>> flood;
    for (int i = 0; i < 50; ++i) {
        flood.push_back(network.connectTcp(server->boundControlPort(), {"::ffff:10.0.0.66", ++nextClientPort}));
    }
    runtime.runUntilIdle();
    EXPECT_EQ(harness.sessions->sessions().size(), made);
    EXPECT_EQ(debug().gate.waitingSources.size(), 4u);
    for (size_t i = 0; i < flood.size(); ++i) EXPECT_EQ(flood[i]->isCancelled(), i >= 4) << i;
    EXPECT_TRUE(honest->closeHistory().empty());
    // Another client is let in while they wait.
    auto next = connectClient("::ffff:192.168.1.10");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->admitted->hello.deviceName, "Test iPhone");
    // Once one of them leaves, the address may wait again.
    flood[0]->closeSending();
    runtime.runUntilIdle();
    flood.push_back(network.connectTcp(server->boundControlPort(), {"::ffff:10.0.0.66", ++nextClientPort}));
    runtime.runUntilIdle();
    EXPECT_FALSE(flood.back()->isCancelled());
    EXPECT_EQ(debug().gate.waitingSources.size(), 4u);
}

TEST_F(HostServerDoorsTest, TheThirtyThirdFlowCancelsTheLeastRecentlySeen) {
    for (uint16_t i = 0; i < 32; ++i) {
        sendFrom("10.0.0.2", 1000 + i, {1});
        runtime.advance(10ms);
    }
    // The first flow is heard from again, so the second is now the least recent.
    sendFrom("10.0.0.2", 1000, {1});
    runtime.runUntilIdle();
    sendFrom("10.0.0.2", 2000, {1});
    runtime.runUntilIdle();
    EXPECT_EQ(debug().mediaFlowCount, 32u);
    EXPECT_EQ(network.udpFlowCount(server->boundMediaPort()), 32u) << "the evicted flow was cancelled";
    // Its endpoint is a stranger now: a datagram makes a new flow and evicts again.
    sendFrom("10.0.0.2", 1001, {1});
    runtime.runUntilIdle();
    EXPECT_EQ(debug().mediaFlowCount, 32u);
}

TEST_F(HostServerDoorsTest, AFlowSilentFor61SecondsGoesAndOneSilentFor60Stays) {
    sendFrom("10.0.0.2", 1000, {1});
    runtime.advance(1s);
    sendFrom("10.0.0.3", 1000, {1});
    runtime.advance(60s);
    sendFrom("10.0.0.4", 1000, {1});
    runtime.runUntilIdle();
    EXPECT_EQ(debug().mediaFlowCount, 2u);
    EXPECT_EQ(network.udpFlowCount(server->boundMediaPort()), 2u);
    sendFrom("10.0.0.3", 1000, {1});
    runtime.runUntilIdle();
    EXPECT_EQ(debug().mediaFlowCount, 2u) << "the flow silent for 60 s is still known";
}

TEST_F(HostServerDoorsTest, AProbeNoSessionTakesIsAnsweredWithTheBytesItCarries) {
    sendFrom("10.0.0.2", 1000, probe(40, 10));
    sendFrom("10.0.0.2", 1000, PacketHeader::make(PacketChannel::ping, {}, 1, 0, 1, 1).serialize());
    sendFrom("10.0.0.2", 1000, Bytes(15, 0));
    runtime.runUntilIdle();
    auto sent = network.takeSentDatagrams();
    ASSERT_EQ(sent.size(), 1u) << "only the probe is answered";
    EXPECT_EQ(sent[0].to, (NetEndpoint{"::ffff:10.0.0.2", 1000}));
    ASSERT_EQ(sent[0].bytes.size(), 26u);
    EXPECT_EQ(PacketHeader::deserialize(sent[0].bytes)->payloadLength, 10);

    auto session = connectClient();
    session->authenticate("iPad");
    session->consumesUDP = true;
    runtime.runUntilIdle();
    sendFrom("10.0.0.2", 1000, probe(4, 4));
    runtime.runUntilIdle();
    EXPECT_TRUE(network.takeSentDatagrams().empty()) << "the session answered it";
    EXPECT_EQ(session->udpOffered.size(), 1u);
}

TEST_F(HostServerDoorsTest, TheControlServiceIsAdvertisedWithItsTxtRecord) {
    const auto services = network.advertisedServices();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].name, "Studio");
    EXPECT_EQ(services[0].type, "_orvane._tcp");
    EXPECT_EQ(services[0].port, server->boundControlPort());
    EXPECT_EQ(services[0].txt, (std::vector<std::pair<std::string, std::string>>{
                                   {"id", server->hostID()}, {"mp", "0"}, {"h", "studio.local"}}));

    harness.inspector->bonjourHostName.reset();
    onServer([&] { ASSERT_FALSE(server->startControlListener()); });
    const auto again = network.advertisedServices();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].txt.size(), 2u) << "no h without a multicast-DNS name";
}

TEST_F(HostServerDoorsTest, AFailedControlListenerIsShownAsAnErrorAndAFailedMediaListenerIsLogged) {
    harness.take(harness.states);
    network.failListener(server->boundControlPort(), {std::make_error_code(std::errc::network_down), "accept: down"});
    network.failListener(server->boundMediaPort(), {std::make_error_code(std::errc::network_down), "receive: down"});
    runtime.runUntilIdle();
    EXPECT_EQ(harness.take(harness.states), std::vector<State>{State::error("TCP 监听错误: accept: down")});
    EXPECT_EQ(harness.take(harness.logLines), std::vector<std::string>{"UDP 监听错误: receive: down"});
}

TEST_F(HostServerDoorsTest, AStartStepReportsAPortInUse) {
    auto holder = network.makeUdpListener({.port = 9471});
    ASSERT_TRUE(holder);
    auto second = harness.makeServer({.controlPort = 0, .mediaPort = 9471});
    std::optional<NetError> failure;
    second->serverQueue()->async([&] { failure = second->startMediaListener(); });
    runtime.runUntilIdle();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, std::errc::address_in_use);
}

TEST_F(HostServerDoorsTest, ALanChangeIsLoggedSentToTheClientAndPublishedUnforced) {
    auto session = connectClient();
    session->authenticate("iPad");
    runtime.runUntilIdle();
    harness.inspector->set({.lanIPv4s = {"192.168.1.20"}});
    server->refreshNetworkEndpoints(false);
    runtime.runUntilIdle();

    EXPECT_EQ(harness.take(harness.logLines).back(),
              "网络地址更新 — LAN: 192.168.1.20 | mDNS: 无 | IPv6: 无 | Tailscale: 无");
    EXPECT_EQ(session->sentMessages(),
              std::vector<ControlMessage>{ControlMessage::EndpointUpdate{.lanIPv4 = "192.168.1.20"}});
    const auto records = harness.take(harness.records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].lanIPv4, "192.168.1.20");
    EXPECT_EQ(server->currentEndpointRecord(), records[0]);
    const auto published = harness.publishers->take();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].service, "cloud");
    EXPECT_EQ(published[1].service, "beacon");
    EXPECT_FALSE(published[1].force);
}

TEST_F(HostServerDoorsTest, AForcedRefreshWithoutChangeRepublishesSilently) {
    const auto before = server->currentEndpointRecord();
    runtime.advance(5s);
    server->refreshNetworkEndpoints(true);
    runtime.runUntilIdle();
    EXPECT_TRUE(harness.take(harness.logLines).empty());
    const auto published = harness.publishers->take();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(published[1].force);
    EXPECT_GT(server->currentEndpointRecord().updatedAt, before.updatedAt);
    EXPECT_EQ(harness.take(harness.records).size(), 1u);
}

TEST_F(HostServerDoorsTest, TheRefreshTimerTicksEveryMinuteAndAQuietTickDoesNothing) {
    const auto before = server->currentEndpointRecord();
    runtime.advance(61s);
    EXPECT_TRUE(harness.publishers->take().empty());
    EXPECT_EQ(server->currentEndpointRecord(), before);
    harness.inspector->set({.lanIPv4s = {"10.1.1.1"}});
    runtime.advance(60s);
    EXPECT_EQ(server->currentEndpointRecord().lanIPv4, "10.1.1.1");
}

TEST_F(HostServerDoorsTest, TheRecordNamesTheSystemOnlyUntilTheFirstRefresh) {
    auto fresh = harness.makeServer();
    EXPECT_EQ(fresh->currentEndpointRecord().hostOS, "macOS");
    EXPECT_EQ(fresh->currentEndpointRecord().lanIPv4, "192.168.1.10");
    EXPECT_FALSE(server->currentEndpointRecord().hostOS) << "refreshed at start";
    EXPECT_EQ(fresh->hostID(), server->hostID()) << "one identity per data folder";
}

TEST(HostServerIdentityTest, CreateFailsWithTheStoresErrorWhenTheSecretCannotBeKept) {
    VirtualRuntime runtime;
    InMemoryNetwork network;
    testing::ServerHarness harness(runtime, network);
    // A file where the secret store's folder should be.
    ASSERT_TRUE(AtomicFile::write(harness.folders.secretsFolder(), asBytes("not a folder")));
    const auto made = HostServer::create(harness.dependencies(), {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, StoreErrorKind::system);
    EXPECT_FALSE(harness.defaults->stringValue("OrvaneHost.secretKeyBase64"));
}

TEST_F(HostServerDoorsTest, TerminatingGivesTheMachineBackItsSpeakersPointerAndWindows) {
    harness.displays->showDisplay(5, 3, true);
    auto terminate = harness.displays->onBeforeTerminateDestroy;
    ASSERT_TRUE(terminate);
    // The manager calls it from its own blocking queue; a runtime thread may
    // pause the same way.
    auto thread = runtime.startThread("terminate", terminate);
    runtime.runUntilIdle();
    runtime.advance(150ms);
    thread->join();
    const auto events = harness.events.events();
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event.what);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "displays.releaseMirroring(none, force=true)", "mute.restore", "fence.deactivate",
                         "catalog.restoreMovedWindows(all=true, spawned=true)", "catalog.restoreMirrorSnapshot"}));
    EXPECT_EQ(events.back().at - events.front().at, 150ms);
    EXPECT_EQ(harness.rail->trackingStarts, 1);
}

}  // namespace
}  // namespace orvane
