#include "platform/net/InMemoryNetwork.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using Flows = std::vector<std::shared_ptr<UdpFlow>>;

// A UDP listener on virtual time whose flows the test takes or leaves.
class InMemoryUdpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = network.makeUdpListener({.port = 9471});
        ASSERT_TRUE(made);
        listener = *made;
        listener->setNewFlowHandler([this](std::shared_ptr<UdpFlow> flow) {
            EXPECT_TRUE(queue->isCurrent());
            announced.push_back(std::move(flow));
        });
        listener->start(queue);
    }

    // Starts `flow`, recording what it receives under its remote address.
    void take(const std::shared_ptr<UdpFlow>& flow) {
        flow->setReceiveHandler([this, endpoint = flow->remoteEndpoint()](ByteView datagram) {
            EXPECT_TRUE(queue->isCurrent());
            received[endpoint.address].emplace_back(datagram.begin(), datagram.end());
        });
        flow->start(queue);
    }

    bool deliver(const std::string& address, uint16_t port, Bytes datagram) {
        return network.deliverUdp(9471, {address, port}, datagram);
    }

    VirtualRuntime runtime;
    InMemoryNetwork network;
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("test.udp");
    std::shared_ptr<UdpListener> listener;
    Flows announced;
    std::map<std::string, std::vector<Bytes>> received;
};

TEST_F(InMemoryUdpTest, OneFlowPerEndpointSeesIPv4MappedAndSendsBack) {
    EXPECT_TRUE(deliver("10.0.0.2", 5000, {1}));
    EXPECT_TRUE(deliver("10.0.0.2", 5000, {2}));
    EXPECT_TRUE(deliver("10.0.0.3", 5000, {3}));
    runtime.runUntilIdle();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0]->remoteEndpoint(), (NetEndpoint{"::ffff:10.0.0.2", 5000}));
    for (const auto& flow : announced) take(flow);
    runtime.runUntilIdle();
    EXPECT_EQ(received["::ffff:10.0.0.2"], (std::vector<Bytes>{{1}, {2}}));
    EXPECT_EQ(received["::ffff:10.0.0.3"], (std::vector<Bytes>{{3}}));

    EXPECT_FALSE(announced[1]->send(Bytes{9, 9}));
    EXPECT_EQ(network.takeSentDatagrams(),
              (std::vector<InMemoryNetwork::SentDatagram>{{9471, {"::ffff:10.0.0.3", 5000}, {9, 9}}}));
}

TEST_F(InMemoryUdpTest, ACancelledFlowIsForgottenAndItsEndpointGetsANewOne) {
    deliver("10.0.0.2", 5000, {1});
    runtime.runUntilIdle();
    ASSERT_EQ(announced.size(), 1u);
    take(announced[0]);
    runtime.runUntilIdle();
    deliver("10.0.0.2", 5000, {2});
    announced[0]->cancel();
    runtime.runUntilIdle();
    EXPECT_EQ(received["::ffff:10.0.0.2"], (std::vector<Bytes>{{1}})) << "nothing starts after cancel()";
    EXPECT_EQ(announced[0]->send(Bytes{1}), std::errc::bad_file_descriptor) << "nor does it send";

    deliver("10.0.0.2", 5000, {3});
    runtime.runUntilIdle();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_NE(announced[1], announced[0]);
    EXPECT_EQ(network.udpFlowCount(9471), 1u);
}

TEST_F(InMemoryUdpTest, FlowsNotTakenAreBoundedAndTakingOneMakesRoom) {
    for (uint16_t port = 1; port <= 70; ++port) deliver("10.0.0.2", port, {1});
    runtime.runUntilIdle();
    EXPECT_EQ(announced.size(), 64u);
    EXPECT_EQ(network.untakenUdpFlowCount(9471), 64u);
    deliver("10.0.0.2", 71, {1});
    runtime.runUntilIdle();
    EXPECT_EQ(announced.size(), 64u) << "a 65th untaken flow is refused";

    take(announced[0]);
    announced[1]->cancel();
    deliver("10.0.0.2", 72, {1});
    deliver("10.0.0.2", 73, {1});
    deliver("10.0.0.2", 74, {1});
    runtime.runUntilIdle();
    EXPECT_EQ(announced.size(), 66u) << "one taken and one cancelled leave room for two";
}

TEST_F(InMemoryUdpTest, AFlowQueuesAtMost256DatagramsBeforeItIsTaken) {
    for (int i = 0; i < 300; ++i) deliver("10.0.0.2", 5000, {static_cast<uint8_t>(i)});
    runtime.runUntilIdle();
    ASSERT_EQ(announced.size(), 1u);
    take(announced[0]);
    runtime.runUntilIdle();
    const auto& got = received["::ffff:10.0.0.2"];
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got.front(), Bytes{0});
    EXPECT_EQ(got.back(), Bytes{255});
}

TEST(InMemoryUdpBoundsTest, AFlowQueuesAtMostItsByteBudget) {
    VirtualRuntime runtime;
    InMemoryNetwork network;
    auto queue = runtime.makeQueue("test.udp");
    auto listener = *network.makeUdpListener({.port = 1, .maxQueuedBytesPerFlow = 3000});
    std::shared_ptr<UdpFlow> flow;
    listener->setNewFlowHandler([&](std::shared_ptr<UdpFlow> made) { flow = std::move(made); });
    listener->start(queue);
    for (int i = 0; i < 5; ++i) network.deliverUdp(1, {"10.0.0.2", 2}, Bytes(1200, 1));
    runtime.runUntilIdle();
    int count = 0;
    flow->setReceiveHandler([&](ByteView) { ++count; });
    flow->start(queue);
    runtime.runUntilIdle();
    EXPECT_EQ(count, 2);
}

TEST_F(InMemoryUdpTest, ACancelledListenerAnnouncesNothingMoreAndItsFlowsCannotSend) {
    deliver("10.0.0.2", 5000, {1});
    listener->cancel();
    runtime.runUntilIdle();
    EXPECT_TRUE(announced.empty());
    EXPECT_FALSE(deliver("10.0.0.2", 5001, {1}));
    EXPECT_TRUE(network.makeUdpListener({.port = 9471})) << "the port is free again";
}

TEST(InMemoryNetworkTest, PortsAreClaimedRefusedAndFreed) {
    InMemoryNetwork network;
    auto first = network.makeTcpListener({.port = 0});
    auto second = network.makeTcpListener({.port = 0});
    ASSERT_TRUE(first && second);
    EXPECT_GE((*first)->boundPort(), 49152);
    EXPECT_NE((*first)->boundPort(), (*second)->boundPort());

    const auto holder = network.makeTcpListener({.port = 9470});
    ASSERT_TRUE(holder);
    const auto taken = network.makeTcpListener({.port = 9470});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code, std::make_error_code(std::errc::address_in_use));
    EXPECT_TRUE(network.makeUdpListener({.port = 9470})) << "UDP ports are apart from TCP ones";
    (*holder)->cancel();
    EXPECT_TRUE(network.makeTcpListener({.port = 9470})) << "free once cancelled";

    network.refusePort(9000, NetError{std::make_error_code(std::errc::permission_denied), "bind: refused"});
    const auto refused = network.makeUdpListener({.port = 9000});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description, "bind: refused");
}

TEST(InMemoryNetworkTest, StreamConnectionsCarryBytesBothWaysAndEndQuietlyOnCancel) {
    VirtualRuntime runtime;
    InMemoryNetwork network;
    auto queue = runtime.makeQueue("test.tcp");
    auto listener = *network.makeTcpListener({.port = 9470});
    std::shared_ptr<StreamConnection> connection;
    listener->setNewConnectionHandler([&](std::shared_ptr<StreamConnection> made) { connection = std::move(made); });
    EXPECT_FALSE(network.connectTcp(9470, {"::ffff:10.0.0.9", 1234})) << "not started";
    listener->start(queue);
    auto peer = network.connectTcp(9470, {"::ffff:10.0.0.9", 1234}, "eth0");
    ASSERT_TRUE(peer);
    runtime.runUntilIdle();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->remoteEndpoint().address, "::ffff:10.0.0.9");
    EXPECT_EQ(connection->pathInterfaceName(), "eth0");

    std::vector<NetState> states;
    std::vector<std::pair<Bytes, bool>> pieces;
    auto keep = [&](Bytes content, bool complete, const std::optional<NetError>& error) {
        EXPECT_TRUE(queue->isCurrent());
        EXPECT_FALSE(error);
        pieces.emplace_back(std::move(content), complete);
    };
    connection->setStateHandler([&](const NetState& state) { states.push_back(state); });
    connection->start(queue);
    connection->receive(4, 6, keep);
    peer->send(Bytes{1, 2, 3});
    runtime.runUntilIdle();
    EXPECT_TRUE(pieces.empty()) << "fewer than the minimum";
    peer->send(Bytes{4, 5, 6, 7, 8});
    runtime.runUntilIdle();
    peer->closeSending();
    connection->receive(1, 100, keep);
    runtime.runUntilIdle();
    EXPECT_EQ(states, std::vector<NetState>{NetState::ready()});
    EXPECT_EQ(pieces, (std::vector<std::pair<Bytes, bool>>{{{1, 2, 3, 4, 5, 6}, false}, {{7, 8}, true}}));

    int sent = 0;
    connection->send(Bytes{9}, [&](const std::optional<NetError>& error) { sent += error ? 100 : 1; });
    runtime.runUntilIdle();
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(peer->received(), Bytes{9});

    connection->send(Bytes{10}, [&](const std::optional<NetError>&) { ++sent; });
    connection->cancel();
    runtime.runUntilIdle();
    EXPECT_EQ(sent, 1) << "no completion after cancel()";
    EXPECT_TRUE(peer->isCancelled());
}

TEST(InMemoryNetworkTest, MonitorsReportTheCurrentPathAtStartAndEveryChangeUntilCancelled) {
    VirtualRuntime runtime;
    InMemoryNetwork network;
    auto queue = runtime.makeQueue("test.path");
    auto monitor = network.makePathMonitor();
    std::vector<NetworkPath> paths;
    monitor->setUpdateHandler([&](const NetworkPath& path) { paths.push_back(path); });
    monitor->start(queue);
    runtime.runUntilIdle();
    const auto wired =
        NetworkPath::from({{"lo", 1, InterfaceType::loopback}, {"eth0", 2, InterfaceType::wiredEthernet}});
    network.setPath(wired);
    runtime.runUntilIdle();
    monitor->cancel();
    network.setPath(NetworkPath{});
    runtime.runUntilIdle();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].status, PathStatus::unsatisfied);
    EXPECT_EQ(paths[1].status, PathStatus::satisfied);
    EXPECT_EQ(paths[1].availableInterfaces, (std::vector<NetworkInterface>{{"eth0", 2, InterfaceType::wiredEthernet}}));
}

TEST(InMemoryNetworkTest, AdvertisersShowWhatTheyAdvertiseUntilWithdrawnOrGone) {
    InMemoryNetwork network;
    const ServiceRecord record{.name = "Studio", .type = "_orvane._tcp", .port = 9470, .txt = {{"id", "A"}}};
    auto first = network.makeServiceAdvertiser();
    auto second = network.makeServiceAdvertiser();
    first->advertise(record);
    second->advertise(record);
    second->withdraw();
    EXPECT_EQ(network.advertisedServices(), std::vector<ServiceRecord>{record});
    first.reset();
    EXPECT_TRUE(network.advertisedServices().empty());
}

}  // namespace
}  // namespace orvane
