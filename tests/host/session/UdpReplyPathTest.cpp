#include <gtest/gtest.h>

#include "core/transport/DatagramCodec.h"
#include "support/FakeLifecycle.h"
#include "support/FakeQueues.h"
#include "support/FakeTransport.h"
#include "support/ScriptedUdpPath.h"
#include "support/SessionHarness.h"

namespace orvane::testing {
namespace udp_reply_path_test {
namespace {

const NetworkInterface eth0{.name = "eth0", .index = 2, .type = InterfaceType::wiredEthernet};
const NetworkInterface eth1{.name = "eth1", .index = 3, .type = InterfaceType::wiredEthernet};
const NetworkInterface tun0{.name = "tun0", .index = 9};

Bytes sealedDatagram(PacketChannel channel, ByteView payload, uint32_t sequence) {
    const auto header =
        PacketHeader::make(channel, PacketFlags{}, 1, static_cast<uint16_t>(payload.size()), sequence, 0);
    return *DatagramCodec(testCrypto(), DatagramCodec::Side::client).seal(header, payload);
}

std::shared_ptr<RecordingUdpFlow> flowFrom(std::string address) {
    return std::make_shared<RecordingUdpFlow>(NetEndpoint{std::move(address), 40000});
}

struct ReplyPath {
    std::shared_ptr<UdpFlow> incoming;
    std::shared_ptr<UdpFlow> reply;
    bool pinned = false;
};
ReplyPath replyPathIn(const SessionState& state) {
    return ReplyPath{state.udpIncomingConnection, state.udpConnection, state.hasPinnedDirectIPv6UDP};
}

// --- The reply path in its session: what the listener and the ingress hand it.

class UdpReplyPathTest : public ::testing::Test {
  protected:
    void startSession() {
        auto [connection, stream] =
            InMemoryStreamConnection::makePair({.address = "::ffff:192.168.1.30", .port = 50000});
        peer = stream;
        session = std::static_pointer_cast<HostSession>(
            harness.factory().makeControlSession(connection, std::nullopt, harness.context(), nullptr));
        harness.install(*session);
        ASSERT_TRUE(session->core().control.commitAuthentication(
            {.crypto = testCrypto(), .deviceName = "iPhone", .capabilities = {}, .negotiatedConfig = StreamConfig{}}));
    }
    bool deliver(const std::shared_ptr<RecordingUdpFlow>& flow) {
        const Bytes payload = InputEvent::mouseMoveAbs(0.5f, 0.5f).serialize();
        const bool taken = session->handleIncomingUDP(sealedDatagram(PacketChannel::input, payload, ++sequence), flow);
        harness.virtualRuntime().runUntilIdle();
        return taken;
    }
    ReplyPath replyPath() { return session->core().withState(replyPathIn); }

    SessionHarness harness;
    std::shared_ptr<HostSession> session;
    std::shared_ptr<InMemoryStreamPeer> peer;
    uint32_t sequence = 0;
};

TEST_F(UdpReplyPathTest, AFlowTheListenerDroppedIsForgottenAtOnceAndTheNextDatagramSetsThePath) {
    startSession();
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

// --- The reply path on its own: its roles, engines and services are faked,
// and what a pinned connection hands on recorded. A TCP session over
// a scripted machine: its routes, interface names and pinned connections,
// and a resolver that knows eth0.

class UdpReplyPathRolesTest : public ::testing::Test {
  protected:
    static std::optional<NetworkInterface> knowsEth0(std::string_view name) {
        return name == "eth0" ? std::optional<NetworkInterface>(eth0) : std::nullopt;
    }
    void make(std::string controlAddress = "::ffff:192.168.1.30", PhysicalInterfaceResolver resolver = knowsEth0) {
        auto [connection, stream] =
            InMemoryStreamConnection::makePair({.address = std::move(controlAddress), .port = 50000});
        peer = stream;
        make(TcpTransport{.connection = connection, .physicalInterfaceResolver = std::move(resolver)}, inspector);
    }
    void make(SessionTransport transport, std::shared_ptr<UdpPathInspector> pathInspector) {
        this->transport = std::make_unique<FakeTransport>(std::move(transport));
        services.udpPathInspector = std::move(pathInspector);
        path = std::make_unique<UdpReplyPath>(
            UdpReplyPath::Parts{.lifecycle = *lifecycle,
                                .queues = *queues,
                                .transport = *this->transport,
                                .engines = engines.engines,
                                .services = services},
            UdpReplyPath::Links{.handleIncomingUDP = [this](ByteView datagram, const std::shared_ptr<UdpFlow>& from) {
                received.add({Bytes(datagram.begin(), datagram.end()), from});
            }});
    }
    void deliver(const std::shared_ptr<UdpFlow>& flow) {
        path->updateUDPReplyPath(flow);
        runtime.runUntilIdle();
    }
    ReplyPath replyPath() { return lifecycle->session(replyPathIn); }
    size_t count(std::string_view event) const {
        size_t found = 0;
        for (const auto& name : log.names()) found += name == event;
        return found;
    }

    VirtualRuntime runtime;
    EventLog log{runtime.clock()};
    std::shared_ptr<ScriptedUdpPathInspector> inspector = std::make_shared<ScriptedUdpPathInspector>();
    std::shared_ptr<InMemoryStreamPeer> peer;
    std::shared_ptr<FakeLifecycle> lifecycle = FakeLifecycle::make();
    RecordingEngines engines{log, lifecycle->lifecycleCell, lifecycle->linkCell};
    std::shared_ptr<FakeQueues> queues = FakeQueues::make(runtime, engines.engines);
    std::unique_ptr<FakeTransport> transport;
    SessionServices services;
    Recorded<std::pair<Bytes, std::shared_ptr<UdpFlow>>> received;
    std::unique_ptr<UdpReplyPath> path;
};

TEST_F(UdpReplyPathRolesTest, OnlyAPublicClientWhosePathLeavesElsewhereGetsAPinnedConnection) {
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
        make();
        auto flow = flowFrom(c.client);
        deliver(flow);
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

TEST_F(UdpReplyPathRolesTest, AFailedPinFallsBackToTheIncomingFlowAndDirectIPv6RetriesIt) {
    const std::string client = "2001:db8:1::9";
    inspector->paths[client] = {.localEndpoint = NetEndpoint{"2001:db8:2::5", 0}, .availableInterfaces = {tun0}};
    inspector->ipv6Interfaces["2001:db8:2::5"] = "eth0";
    inspector->refusePins = true;
    make(client);
    lifecycle->session([](SessionState& state) { state.activePath = NetworkPathKind::ipv6Direct; });
    auto flow = flowFrom(client);
    deliver(flow);
    EXPECT_EQ(replyPath().reply, flow);
    deliver(flow);
    EXPECT_EQ(inspector->pinRequests().size(), 2u) << "each datagram on direct IPv6 retries the pin";

    inspector->refusePins = false;
    deliver(flow);
    auto pinned = inspector->lastPinned();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(replyPath().reply, pinned) << "replies go on the pinned connection";
    deliver(flow);
    EXPECT_EQ(inspector->pinRequests().size(), 3u) << "a pin in place is kept";

    // The system gives up on the pinned connection: back to the flow.
    pinned->report(NetState::failed(NetError::from("udp", std::make_error_code(std::errc::network_down))));
    runtime.runUntilIdle();
    EXPECT_EQ(replyPath().reply, flow);
    EXPECT_FALSE(replyPath().pinned);
    EXPECT_TRUE(pinned->isCancelled());
    EXPECT_FALSE(pinned->hasStateHandler());
}

TEST_F(UdpReplyPathRolesTest, ThePinnedConnectionsDatagramsAreTheIncomingFlowsAndAMoveWhileStreamingResyncs) {
    const std::string first = "::ffff:203.0.113.7";
    const std::string second = "::ffff:203.0.113.8";
    for (const auto& client : {first, second}) {
        inspector->paths[client] = {.localEndpoint = NetEndpoint{"192.168.1.5", 0}, .availableInterfaces = {tun0}};
    }
    inspector->primaryIPv4 = "eth0";
    make();
    auto flow = flowFrom(first);
    deliver(flow);
    EXPECT_EQ(count("stream.forceKeyframe"), 0u) << "not streaming";
    auto pinned = inspector->lastPinned();
    ASSERT_TRUE(pinned);

    // What the kernel hands the pinned socket is the same client's.
    const Bytes datagram = sealedDatagram(PacketChannel::input, InputEvent::keyEvent(4, true, {}).serialize(), 1);
    pinned->receive(datagram);
    const auto received = this->received.all();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, datagram);
    EXPECT_EQ(received[0].second, flow);
    EXPECT_EQ(inspector->pinRequests().size(), 1u);

    engines.stream->streamState().withState([](StreamStateView& s) { s.isStreaming = true; });
    auto moved = flowFrom(second);
    deliver(moved);
    EXPECT_EQ(count("stream.forceKeyframe"), 1u);
    EXPECT_EQ(count("stream.forceCursorShape"), 1u);
    EXPECT_TRUE(pinned->isCancelled()) << "the old address's connection goes";
    EXPECT_EQ(replyPath().reply, inspector->lastPinned());
    EXPECT_NE(inspector->lastPinned(), pinned);
    deliver(moved);
    EXPECT_EQ(count("stream.forceKeyframe"), 1u) << "the same flow again changes nothing";
}

TEST_F(UdpReplyPathRolesTest, WithoutAnInspectorAResolverOrTCPNothingIsPinned) {
    const std::string client = "::ffff:203.0.113.7";
    inspector->paths[client] = {.localEndpoint = NetEndpoint{"192.168.1.5", 0}, .availableInterfaces = {tun0}};
    inspector->primaryIPv4 = "eth0";
    auto [connection, stream] = InMemoryStreamConnection::makePair({.address = "::ffff:192.168.1.30", .port = 50000});
    struct Case {
        std::string name;
        SessionTransport transport;
        std::shared_ptr<UdpPathInspector> inspector;
    };
    const std::vector<Case> cases = {
        {"no resolver", TcpTransport{.connection = connection, .physicalInterfaceResolver = nullptr}, inspector},
        {"no inspector", TcpTransport{.connection = connection, .physicalInterfaceResolver = knowsEth0}, nullptr},
        {"single UDP", SingleUDPTransport{}, inspector},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.transport, c.inspector);
        auto flow = flowFrom(client);
        deliver(flow);
        EXPECT_TRUE(inspector->pinRequests().empty());
        EXPECT_EQ(replyPath().reply, flow);
    }
}

TEST_F(UdpReplyPathRolesTest, AClosedSessionSendsNothingAndTakesNoNewPath) {
    const std::string client = "::ffff:203.0.113.7";
    inspector->paths[client] = {.localEndpoint = NetEndpoint{"192.168.1.5", 0}, .availableInterfaces = {tun0}};
    inspector->primaryIPv4 = "eth0";
    make();
    auto flow = flowFrom(client);
    path->sendReplyDatagram(toBytes("pong"), flow);
    EXPECT_EQ(flow->sentCount(), 0u) << "replies go out on the media queue";
    runtime.runUntilIdle();
    EXPECT_EQ(flow->sent(), std::vector<Bytes>{toBytes("pong")});

    path->sendReplyDatagram(toBytes("late"), flow);
    lifecycle->session([](SessionState& state) { state.isClosed = true; });
    runtime.runUntilIdle();
    EXPECT_EQ(flow->sentCount(), 1u);

    // Close has taken the connections out: a pin made meanwhile goes too.
    deliver(flow);
    ASSERT_TRUE(inspector->lastPinned());
    EXPECT_TRUE(inspector->lastPinned()->isCancelled());
    EXPECT_EQ(replyPath().incoming, nullptr);
    EXPECT_EQ(replyPath().reply, nullptr);
}

}  // namespace
}  // namespace udp_reply_path_test
}  // namespace orvane::testing
