#include <gtest/gtest.h>

#include "core/transport/DatagramCodec.h"
#include "support/ScriptedUdpPath.h"
#include "support/SessionHarness.h"

namespace orvane::testing {
namespace {

const NetworkInterface eth0{.name = "eth0", .index = 2, .type = InterfaceType::wiredEthernet};
const NetworkInterface eth1{.name = "eth1", .index = 3, .type = InterfaceType::wiredEthernet};
const NetworkInterface tun0{.name = "tun0", .index = 9};

Bytes sealedDatagram(PacketChannel channel, ByteView payload, uint32_t sequence) {
    const auto header =
        PacketHeader::make(channel, PacketFlags{}, 1, static_cast<uint16_t>(payload.size()), sequence, 0);
    return *DatagramCodec(testCrypto(), DatagramCodec::Side::client).seal(header, payload);
}

// A TCP session over a scripted machine: its routes, interface names and
// pinned connections, and a resolver that knows eth0.
class UdpReplyPathTest : public ::testing::Test {
  protected:
    void SetUp() override { harness.pathInspector = inspector; }

    void startSession(std::string controlAddress) {
        auto [connection, stream] =
            InMemoryStreamConnection::makePair({.address = std::move(controlAddress), .port = 50000});
        peer = stream;
        auto made = harness.factory().makeControlSession(connection, harness.context(), [](std::string_view name) {
            return name == "eth0" ? std::optional<NetworkInterface>(eth0) : std::nullopt;
        });
        session = std::static_pointer_cast<HostSession>(made);
        harness.install(*session);
        ASSERT_TRUE(session->core().control.commitAuthentication(
            {.crypto = testCrypto(), .deviceName = "iPhone", .capabilities = {}, .negotiatedConfig = StreamConfig{}}));
    }
    std::shared_ptr<RecordingUdpFlow> flowFrom(std::string address) {
        return std::make_shared<RecordingUdpFlow>(NetEndpoint{std::move(address), 40000});
    }
    bool deliver(const std::shared_ptr<RecordingUdpFlow>& flow, PacketChannel channel = PacketChannel::input) {
        const Bytes payload =
            channel == PacketChannel::input ? InputEvent::mouseMoveAbs(0.5f, 0.5f).serialize() : toBytes("ping");
        const bool taken = session->handleIncomingUDP(sealedDatagram(channel, payload, ++sequence), flow);
        harness.virtualRuntime().runUntilIdle();
        return taken;
    }
    struct ReplyPath {
        std::shared_ptr<UdpFlow> incoming;
        std::shared_ptr<UdpFlow> reply;
        bool pinned = false;
    };
    ReplyPath replyPath() {
        return session->core().withState([](const SessionState& state) {
            return ReplyPath{state.udpIncomingConnection, state.udpConnection, state.hasPinnedDirectIPv6UDP};
        });
    }
    size_t count(std::string_view event) const {
        size_t found = 0;
        for (const auto& name : harness.log.names()) found += name == event;
        return found;
    }

    SessionHarness harness;
    std::shared_ptr<ScriptedUdpPathInspector> inspector = std::make_shared<ScriptedUdpPathInspector>();
    std::shared_ptr<HostSession> session;
    std::shared_ptr<InMemoryStreamPeer> peer;
    uint32_t sequence = 0;
};

TEST_F(UdpReplyPathTest, OnlyAPublicClientWhosePathLeavesElsewhereGetsAPinnedConnection) {
    struct Case {
        std::string name;
        std::string client;
        UdpPathView path;
        std::optional<std::string> primaryIPv4;
        std::optional<PinnedUdpOptions> pin;  // nothing: no pinned connection asked for
    };
    const auto view = [](std::string local, std::vector<NetworkInterface> interfaces) {
        return UdpPathView{.localEndpoint = NetEndpoint{std::move(local), 0},
                           .availableInterfaces = std::move(interfaces)};
    };
    const std::string publicV4 = "::ffff:203.0.113.7";
    const std::string publicV6 = "2001:db8:1::9";
    const std::vector<Case> cases = {
        {"a LAN client", "::ffff:192.168.1.30", view("192.168.1.5", {tun0}), "eth0", std::nullopt},
        {"a link-local IPv6 client", "fe80::2%eth0", view("fe80::1", {tun0}), "eth0", std::nullopt},
        {"an overlay client", "::ffff:100.100.1.2", view("100.64.0.1", {tun0}), "eth0", std::nullopt},
        {"public IPv6 already leaving by its one interface", publicV6, view("2001:db8:2::5", {eth0}), "eth0",
         std::nullopt},
        {"public IPv6 leaving through a tunnel", publicV6, view("2001:db8:2::5%eth0", {tun0}), "eth0",
         PinnedUdpOptions{.remote = {publicV6, 40000}, .requiredInterface = eth0}},
        {"public IPv6 from an address no interface holds", publicV6, view("2001:db8:3::5", {tun0}), "eth0",
         std::nullopt},
        {"public IPv4 from a private address", publicV4, view("192.168.1.5", {tun0}), "eth0",
         PinnedUdpOptions{.remote = {publicV4, 40000},
                          .requiredInterface = eth0,
                          .localEndpoint = NetEndpoint{"192.168.1.5", 9471}}},
        {"public IPv4 from 198.18.x", publicV4, view("198.18.0.9", {tun0}), "eth0",
         PinnedUdpOptions{.remote = {publicV4, 40000}, .requiredInterface = eth0}},
        {"public IPv4 from 169.254.x", publicV4, view("169.254.3.3", {tun0}), "eth0", std::nullopt},
        {"public IPv4 without a primary physical interface", publicV4, view("192.168.1.5", {tun0}), std::nullopt,
         std::nullopt},
        {"public IPv4 already leaving by the primary interface", publicV4, view("192.168.1.5", {eth0}), "eth0",
         std::nullopt},
        {"an interface the resolver does not know, found on the path", publicV4, view("10.0.0.5", {tun0, eth1}), "eth1",
         PinnedUdpOptions{
             .remote = {publicV4, 40000}, .requiredInterface = eth1, .localEndpoint = NetEndpoint{"10.0.0.5", 9471}}},
        {"an interface nobody knows", publicV4, view("10.0.0.5", {tun0}), "eth7", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inspector->reset();
        inspector->paths[c.client] = c.path;
        inspector->primaryIPv4 = c.primaryIPv4;
        inspector->ipv6Interfaces["2001:db8:2::5"] = "eth0";
        startSession("::ffff:192.168.1.30");
        auto flow = flowFrom(c.client);
        ASSERT_TRUE(deliver(flow));
        const auto requests = inspector->pinRequests();
        const ReplyPath path = replyPath();
        EXPECT_EQ(path.incoming, flow);
        if (!c.pin) {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(path.reply, flow);
            EXPECT_FALSE(path.pinned);
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.front(), *c.pin);
        EXPECT_EQ(path.reply, inspector->lastPinned());
        EXPECT_TRUE(path.pinned);
        EXPECT_TRUE(inspector->lastPinned()->isStarted());
    }
}

TEST_F(UdpReplyPathTest, AFailedPinFallsBackToTheIncomingFlowAndDirectIPv6RetriesIt) {
    const std::string client = "2001:db8:1::9";
    inspector->paths[client] = {.localEndpoint = NetEndpoint{"2001:db8:2::5", 0}, .availableInterfaces = {tun0}};
    inspector->ipv6Interfaces["2001:db8:2::5"] = "eth0";
    inspector->refusePins = true;
    startSession("2001:db8:1::9");
    auto flow = flowFrom(client);
    ASSERT_TRUE(deliver(flow));
    EXPECT_EQ(replyPath().reply, flow);
    ASSERT_TRUE(deliver(flow));
    EXPECT_EQ(inspector->pinRequests().size(), 2u) << "each datagram on direct IPv6 retries the pin";

    inspector->refusePins = false;
    ASSERT_TRUE(deliver(flow));
    auto pinned = inspector->lastPinned();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(replyPath().reply, pinned);
    ASSERT_TRUE(deliver(flow, PacketChannel::ping));
    EXPECT_EQ(inspector->pinRequests().size(), 3u) << "a pin in place is kept";
    EXPECT_EQ(pinned->sentCount(), 1u) << "the pong goes on the pinned connection";
    EXPECT_EQ(flow->sentCount(), 0u);

    // The system gives up on the pinned connection: back to the flow.
    pinned->report(NetState::failed(NetError::from("udp", std::make_error_code(std::errc::network_down))));
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(replyPath().reply, flow);
    EXPECT_FALSE(replyPath().pinned);
    EXPECT_TRUE(pinned->isCancelled());
    EXPECT_FALSE(pinned->hasStateHandler());
}

TEST_F(UdpReplyPathTest, ThePinnedConnectionsDatagramsAreTheIncomingFlowsAndAMoveWhileStreamingResyncs) {
    const std::string first = "::ffff:203.0.113.7";
    const std::string second = "::ffff:203.0.113.8";
    for (const auto& client : {first, second}) {
        inspector->paths[client] = {.localEndpoint = NetEndpoint{"192.168.1.5", 0}, .availableInterfaces = {tun0}};
    }
    inspector->primaryIPv4 = "eth0";
    startSession("::ffff:192.168.1.30");
    auto flow = flowFrom(first);
    ASSERT_TRUE(deliver(flow));
    EXPECT_EQ(count("stream.forceKeyframe"), 0u) << "not streaming";
    auto pinned = inspector->lastPinned();
    ASSERT_TRUE(pinned);

    // What the kernel hands the pinned socket is the same client's input.
    const InputEvent key{InputEvent::KeyEvent{.keyCode = 4, .down = true}};
    pinned->receive(sealedDatagram(PacketChannel::input, key.serialize(), ++sequence));
    EXPECT_EQ(harness.injector->events().back(), key);
    EXPECT_EQ(inspector->pinRequests().size(), 1u);

    session->core().withState([](SessionState& state) { state.isStreaming = true; });
    auto moved = flowFrom(second);
    ASSERT_TRUE(deliver(moved));
    EXPECT_EQ(count("stream.forceKeyframe"), 1u);
    EXPECT_EQ(count("stream.forceCursorShape"), 1u);
    EXPECT_TRUE(pinned->isCancelled()) << "the old address's connection goes";
    EXPECT_EQ(replyPath().reply, inspector->lastPinned());
    EXPECT_NE(inspector->lastPinned(), pinned);
    ASSERT_TRUE(deliver(moved));
    EXPECT_EQ(count("stream.forceKeyframe"), 1u) << "the same flow again changes nothing";
}

TEST_F(UdpReplyPathTest, WithoutAnInspectorOrAResolverNothingIsPinned) {
    const std::string client = "::ffff:203.0.113.7";
    inspector->paths[client] = {.localEndpoint = NetEndpoint{"192.168.1.5", 0}, .availableInterfaces = {tun0}};
    inspector->primaryIPv4 = "eth0";
    auto [connection, stream] = InMemoryStreamConnection::makePair({.address = "::ffff:192.168.1.30", .port = 50000});
    peer = stream;
    session = std::static_pointer_cast<HostSession>(
        harness.factory().makeControlSession(connection, harness.context(), nullptr));
    ASSERT_TRUE(session->core().control.commitAuthentication(
        {.crypto = testCrypto(), .deviceName = "iPhone", .capabilities = {}, .negotiatedConfig = StreamConfig{}}));
    auto flow = flowFrom(client);
    ASSERT_TRUE(deliver(flow));
    EXPECT_TRUE(inspector->pinRequests().empty());
    EXPECT_EQ(replyPath().reply, flow);
}

TEST_F(UdpReplyPathTest, AFlowTheListenerDroppedIsForgottenAtOnceAndTheNextDatagramSetsThePath) {
    startSession("::ffff:192.168.1.30");
    auto first = flowFrom("::ffff:192.168.1.30");
    ASSERT_TRUE(deliver(first));
    ASSERT_EQ(replyPath().reply, first);
    session->udpFlowDropped(flowFrom("::ffff:192.168.1.99"));  // somebody else's: nothing changes
    EXPECT_EQ(replyPath().reply, first);
    session->udpFlowDropped(first);
    EXPECT_EQ(replyPath().incoming, nullptr);
    EXPECT_EQ(replyPath().reply, nullptr) << "nothing is sent to a cancelled flow";
    auto second = flowFrom("::ffff:192.168.1.30");
    ASSERT_TRUE(deliver(second));
    EXPECT_EQ(replyPath().incoming, second);
    EXPECT_EQ(replyPath().reply, second);
}

}  // namespace
}  // namespace orvane::testing
