// The bridge's listeners on their own: their connections and flows, on the
// in-memory network and virtual time, with the server's side as recorders.

#include "core/bridge/KorvellBridgeListeners.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/net/InMemoryNetwork.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace korvell_bridge_listeners_state_test {
namespace {

using namespace std::chrono_literals;
using Debug = KorvellBridgeListeners::DebugState;

constexpr KorvellBridgeListeners::Ports testPorts{
    .releaseTCP = 39'801, .releaseUDP = 39'802, .devTCP = 39'811, .devUDP = 39'812};

class KorvellBridgeListenersStateTest : public ::testing::Test {
  protected:
    void TearDown() override {
        listeners->stop(true);
        runtime.runUntilIdle();
    }
    std::shared_ptr<InMemoryStreamPeer> connect() {
        auto peer = network.connectTcp(testPorts.releaseTCP, {.address = "192.168.1.50", .port = ++clientPort});
        runtime.runUntilIdle();
        return peer;
    }

    VirtualRuntime runtime;
    InMemoryNetwork network;
    std::atomic<bool> running{true};
    std::vector<std::string> requests;
    std::vector<KorvellBridgeTrack> datagramTracks;
    int portsBound = 0;
    uint16_t clientPort = 40'000;
    std::shared_ptr<KorvellBridgeListeners> listeners =
        std::make_shared<KorvellBridgeListeners>(KorvellBridgeListeners::Dependencies{
            .runtime = runtime,
            .network = &network,
            .preferredPorts = testPorts,
            .controlQueue = runtime.makeQueue("test.control"),
            .rxQueue = runtime.makeQueue("test.rx"),
            .isRunning = [this] { return running.load(); },
            .handleRequest =
                [this](const KorvellHTTPRequest& request, KorvellBridgeTrack, bool) {
                    requests.push_back(request.path);
                    return KorvellHTTPResponse::errorResponse(404, "not found");
                },
            .handleDatagram = [this](ByteView, const KorvellBridgeListeners::Arrival& arrival) -> std::optional<Bytes> {
                datagramTracks.push_back(arrival.track);
                return std::nullopt;
            },
            .onPortBound = [this] { ++portsBound; },
        });
};

TEST_F(KorvellBridgeListenersStateTest, AConnectionIsHeldUntilItsOneRequestIsAnswered) {
    listeners->start(KorvellBridgeTrack::release, {.hostName = "Studio"});
    runtime.runUntilIdle();
    EXPECT_EQ(listeners->ports(KorvellBridgeTrack::release), std::pair(testPorts.releaseTCP, testPorts.releaseUDP));
    EXPECT_GE(portsBound, 1);
    auto peer = connect();
    EXPECT_EQ(listeners->debugState(), (Debug{.openConnections = 1, .listeningTracks = {KorvellBridgeTrack::release}}));
    peer->send(asBytes("GET /api/v2/ping HTTP/1.1\r\n\r\n"));
    runtime.runUntilIdle();
    EXPECT_EQ(requests, (std::vector<std::string>{"/api/v2/ping"}));
    EXPECT_TRUE(peer->isCancelled());
    EXPECT_EQ(listeners->debugState().openConnections, 0u);

    auto silent = connect();
    runtime.advance(KorvellBridgeListeners::requestDeadline + 1s);
    EXPECT_TRUE(silent->isCancelled()) << "no request within 10 s";
    EXPECT_EQ(listeners->debugState().openConnections, 0u);
}

TEST_F(KorvellBridgeListenersStateTest, ARestartKeepsTrafficAndAStopEndsIt) {
    listeners->start(KorvellBridgeTrack::release, {.hostName = "Studio"});
    runtime.runUntilIdle();
    auto peer = connect();
    network.deliverUdp(testPorts.releaseUDP, {.address = "10.1.0.9", .port = 5000}, Bytes{1, 2, 3});
    runtime.runUntilIdle();
    EXPECT_EQ(datagramTracks, (std::vector<KorvellBridgeTrack>{KorvellBridgeTrack::release}));
    listeners->stop(false);
    EXPECT_EQ(listeners->debugState(), (Debug{.openConnections = 1, .openFlows = 1}));
    listeners->stop(true);
    EXPECT_EQ(listeners->debugState(), Debug{});
    EXPECT_TRUE(peer->isCancelled());
}

TEST_F(KorvellBridgeListenersStateTest, NothingIsHeldOrPassedOnWhileTheBridgeIsStopped) {
    listeners->start(KorvellBridgeTrack::dev, {.hostName = "Studio"});
    runtime.runUntilIdle();
    running = false;
    auto peer = network.connectTcp(testPorts.devTCP, {.address = "192.168.1.50", .port = 41'000});
    network.deliverUdp(testPorts.devUDP, {.address = "10.1.0.9", .port = 5000}, Bytes{1, 2, 3});
    runtime.runUntilIdle();
    EXPECT_TRUE(peer->isCancelled());
    EXPECT_TRUE(datagramTracks.empty());
    EXPECT_EQ(listeners->debugState(), (Debug{.listeningTracks = {KorvellBridgeTrack::dev}}));
}

}  // namespace
}  // namespace korvell_bridge_listeners_state_test
}  // namespace orvane
