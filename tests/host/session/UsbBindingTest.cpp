#include <gtest/gtest.h>

#include "core/common/Log.h"
#include "core/transport/DatagramCodec.h"
#include "host/session/RefusedPeerLog.h"
#include "support/FakeLifecycle.h"
#include "support/FakeQueues.h"
#include "support/FakeTransport.h"
#include "support/SessionHarness.h"

namespace orvane::testing {
namespace usb_binding_test {
namespace {

using namespace std::chrono_literals;

// A media datagram as the client seals it with the test key.
Bytes sealedDatagram(PacketChannel channel, uint32_t sequence, uint8_t epoch, ByteView payload,
                     uint32_t timestampUs = 0) {
    return *DatagramCodec(testCrypto(), DatagramCodec::Side::client)
                .seal(PacketHeader::make(channel, {}, epoch, 0, sequence, timestampUs), payload);
}

// --- The binding in its session: the session's face and its neighbours.

class UsbBindingTest : public ::testing::Test {
  protected:
    void startWith(const ControlMessage& promoting) {
        session = harness.makeUSBSession(channel);
        session->startUSB(jsonBytes(promoting));
        harness.virtualRuntime().runUntilIdle();
    }
    void deliverMedia(const Bytes& datagram) {
        channel->deliver(USBFrameType::mediaDatagram, datagram);
        harness.virtualRuntime().runUntilIdle();
    }

    SessionHarness harness;
    std::shared_ptr<FakeUSBChannel> channel = std::make_shared<FakeUSBChannel>(7);
    std::shared_ptr<HostSession> session;
};

TEST_F(UsbBindingTest, AUSBSessionNamesItsDeviceAndPath) {
    session = harness.makeUSBSession(channel);
    EXPECT_EQ(session->remoteIPAddress(), "usb-7");
    EXPECT_EQ(session->core().withState([](const SessionState& state) { return state.activePath; }),
              NetworkPathKind::usbDirect);
}

TEST_F(UsbBindingTest, HelloLiftsTheChannelsPreAuthenticationLimits) {
    startWith(helloMessage());
    EXPECT_TRUE(session->flags().isAuthenticated);
    EXPECT_TRUE(channel->isAuthenticated());
}

TEST_F(UsbBindingTest, AReplayedInputIsInjectedOnceAndEachChannelAndEpochHasItsOwnWindow) {
    startWith(helloMessage());
    const Bytes press = InputEvent::keyEvent(4, true, {}).serialize();
    deliverMedia(sealedDatagram(PacketChannel::input, 9, 1, press));
    deliverMedia(sealedDatagram(PacketChannel::input, 9, 1, press));
    EXPECT_EQ(harness.injector->events().size(), 1u);
    deliverMedia(sealedDatagram(PacketChannel::input, 9, 2, press));
    EXPECT_EQ(harness.injector->events().size(), 2u);
    const double interaction = harness.stream->streamState().withState(
        [](const StreamStateView& s) { return s.streaming.lastUserInteractionUptime; });
    EXPECT_GT(interaction, 0);
}

TEST_F(UsbBindingTest, WithoutAHelloTheHandshakeDeadlineClosesTheChannel) {
    harness.commitOnHello = false;
    startWith(ControlMessage::Heartbeat{.timestampUs = 1});
    harness.virtualRuntime().advance(8s);
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"TCP handshake timeout"}});
    EXPECT_EQ(channel->closeReason(), "TCP handshake timeout");
}

TEST_F(UsbBindingTest, AnUnknownFirstFrameIsAPeerRefusalAndClosesTheChannel) {
    ScopedLogCapture log;
    session = harness.makeUSBSession(channel);
    session->startUSB({'{', '"', 'n', 'o', 'p', 'e', '"', ':', '{', '}', '}'});
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"Invalid initial USB control frame"}});
    EXPECT_EQ(channel->closeReason(), "Invalid initial USB control frame");
    const auto refused = log->messages(RefusedPeerLog::loggerTag);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].starts_with("refused usb-")) << refused[0];
    EXPECT_TRUE(refused[0].ends_with(": Invalid initial USB control frame")) << refused[0];
}

// --- The binding on its own: its roles, engines and services are faked,
// and the control start, every message dispatched and every freshness check
// recorded.

struct UsbRig {
    UsbRig(Runtime& runtime, EventLog& log, std::shared_ptr<USBChannelInterface> channel)
        : engines(log, lifecycle->lifecycleCell, lifecycle->linkCell),
          queues(FakeQueues::make(runtime, engines.engines)),
          transport(UsbTransport{.channel = std::move(channel)}),
          binding({.lifecycle = *lifecycle,
                   .queues = *queues,
                   .transport = transport,
                   .engines = engines.engines,
                   .services = services},
                  {.startControl = [this] { ++controlStarts; },
                   .dispatch = [this](const ControlMessage& message) { dispatched.add(message); },
                   .acceptFresh =
                       [this](const PacketHeader& header) {
                           freshChecks.add(header.sequence);
                           return acceptsFresh.load();
                       }}) {
        services.isolatedSeatManager = seat;
    }

    std::shared_ptr<FakeLifecycle> lifecycle = FakeLifecycle::make();
    RecordingEngines engines;
    std::shared_ptr<FakeQueues> queues;
    FakeTransport transport;
    SessionServices services;
    const std::shared_ptr<FakeSeatManager> seat = std::make_shared<FakeSeatManager>();
    std::atomic<size_t> controlStarts{0};
    Recorded<ControlMessage> dispatched;
    Recorded<uint32_t> freshChecks;
    // Off: the replay check refuses every datagram.
    std::atomic<bool> acceptsFresh{true};
    UsbBinding binding;
};

class UsbBindingRolesTest : public ::testing::Test {
  protected:
    void start(const Bytes& promoting) {
        binding.startUSB(promoting);
        runtime.runUntilIdle();
    }
    void authenticate() {
        rig.lifecycle->session([](SessionState& state) {
            state.isAuthenticated = true;
            state.sessionCrypto = testCrypto();
        });
    }
    // A step on the stream's record.
    template <class F>
    decltype(auto) stream(F&& step) {
        return rig.engines.stream->streamState().withState(std::forward<F>(step));
    }
    void deliver(USBFrameType type, const Bytes& payload) {
        channel->deliver(type, payload);
        runtime.runUntilIdle();
    }
    double interactionUptime() {
        return stream([](const StreamStateView& s) { return s.streaming.lastUserInteractionUptime; });
    }

    VirtualRuntime runtime;
    EventLog log{runtime.clock()};
    std::shared_ptr<FakeUSBChannel> channel = std::make_shared<FakeUSBChannel>(7);
    UsbRig rig{runtime, log, channel};
    UsbBinding& binding = rig.binding;
    const Bytes unknown = {'{', '"', 'n', 'o', 'p', 'e', '"', ':', '{', '}', '}'};
};

TEST_F(UsbBindingRolesTest, FramesQueuedBeforeAttachmentFollowThePromotingFrameInOrder) {
    for (uint64_t stamp : {1, 2}) {
        channel->deliver(USBFrameType::control, jsonBytes(ControlMessage::Heartbeat{.timestampUs = stamp}));
    }
    channel->deliver(USBFrameType::keepalive, {});
    channel->deliver(USBFrameType::control, jsonBytes(ControlMessage::Heartbeat{.timestampUs = 3}));
    runtime.advance(5s);
    const MonotonicTime attachTime = runtime.clock().monotonicNow();
    start(jsonBytes(ControlMessage::Heartbeat{.timestampUs = 0}));
    EXPECT_EQ(rig.controlStarts.load(), 1u);
    const auto dispatched = rig.dispatched.all();
    ASSERT_EQ(dispatched.size(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dispatched[i], ControlMessage(ControlMessage::Heartbeat{.timestampUs = i}));
    }
    EXPECT_EQ(rig.lifecycle->session([](const SessionState& state) { return state.lastClientActivityTime; }),
              attachTime);
    // Live frames after attachment go the same way.
    deliver(USBFrameType::control, jsonBytes(ControlMessage::Heartbeat{.timestampUs = 4}));
    EXPECT_EQ(rig.dispatched.all().size(), 5u);
}

TEST_F(UsbBindingRolesTest, APingIsAnsweredWithASealedPongInAMediaDatagramFrame) {
    start(jsonBytes(helloMessage()));
    authenticate();
    deliver(USBFrameType::mediaDatagram, sealedDatagram(PacketChannel::ping, 41, 1, asBytes("tick"), 123456));
    EXPECT_EQ(rig.freshChecks.all(), std::vector<uint32_t>{41});
    using Reply = FakeTransport::Reply;
    const Reply pong{.channel = PacketChannel::pong, .payload = toBytes("tick"), .timestampUs = 123456, .epoch = 1};
    EXPECT_EQ(rig.transport.sealings(), std::vector<Reply>{pong});
    const auto frames = channel->writtenFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, USBFrameType::mediaDatagram);
    EXPECT_EQ(frames[0].payload, Bytes({FakeTransport::sealedReplyMark, 't', 'i', 'c', 'k'}));
}

TEST_F(UsbBindingRolesTest, AFreshInputIsInjectedAndAPressEndsTheRotationAnchor) {
    struct Case {
        std::string name;
        InputEvent event;
        bool noted;
    };
    const std::vector<Case> cases = {
        {"a key press", InputEvent::keyEvent(4, true, {}), true},
        {"a key release", InputEvent::keyEvent(4, false, {}), false},
        {"a button press", InputEvent::mouseButton(0, true, 0.5f, 0.5f, 1), true},
        {"a move", InputEvent::mouseMoveAbs(0.5f, 0.5f), false},
        {"a quick action", InputEvent::quickAction(QuickMacAction::missionControl), true},
    };
    start(jsonBytes(helloMessage()));
    authenticate();
    uint32_t sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime.advance(1s);
        stream([](StreamStateView& s) {
            s.streaming.lastUserInteractionUptime = 0;
            s.streaming.pendingRotationAnchorWindow = OVRailWindowItem{};
        });
        deliver(USBFrameType::mediaDatagram, sealedDatagram(PacketChannel::input, ++sequence, 1, c.event.serialize()));
        EXPECT_EQ(rig.engines.injector->events().back(), c.event);
        EXPECT_EQ(interactionUptime(), c.noted ? runtime.clock().uptimeSeconds() : 0);
        EXPECT_EQ(stream([](const StreamStateView& s) { return s.streaming.pendingRotationAnchorWindow.has_value(); }),
                  !c.noted);
    }
    EXPECT_EQ(rig.engines.injector->events().size(), cases.size());
}

TEST_F(UsbBindingRolesTest, MalformedPlainEarlyStaleAndCutDatagramsAreDropped) {
    const Bytes press = InputEvent::keyEvent(4, true, {}).serialize();
    start(jsonBytes(ControlMessage::Heartbeat{.timestampUs = 1}));
    // Before the hello: not yet authenticated.
    deliver(USBFrameType::mediaDatagram, sealedDatagram(PacketChannel::input, 1, 1, press));
    EXPECT_TRUE(rig.freshChecks.all().empty());
    authenticate();

    Bytes cut = sealedDatagram(PacketChannel::input, 2, 1, press);
    cut.pop_back();
    Bytes plain =
        PacketHeader::make(PacketChannel::input, {}, 1, static_cast<uint16_t>(press.size()), 3, 0).serialize();
    plain.insert(plain.end(), press.begin(), press.end());
    for (const Bytes& bad : {cut, plain, Bytes(10, 0)}) deliver(USBFrameType::mediaDatagram, bad);
    EXPECT_TRUE(rig.freshChecks.all().empty());
    rig.acceptsFresh = false;
    deliver(USBFrameType::mediaDatagram, sealedDatagram(PacketChannel::input, 4, 1, press));
    EXPECT_EQ(rig.freshChecks.all(), std::vector<uint32_t>{4});
    EXPECT_TRUE(rig.engines.injector->events().empty());
}

TEST_F(UsbBindingRolesTest, AFirstFrameOfAnUnknownKindClosesButALaterOneIsIgnored) {
    start(unknown);
    EXPECT_EQ(rig.lifecycle->closes(), std::vector<std::string>{"Invalid initial USB control frame"});
    EXPECT_EQ(rig.lifecycle->refusals(), std::vector<std::string>{"Invalid initial USB control frame"});
    EXPECT_TRUE(rig.dispatched.all().empty());

    // Later, an unknown kind is skipped and a frame that is no JSON closes;
    // before the hello verified the device is anybody's and refused as such.
    for (const bool authenticated : {false, true}) {
        SCOPED_TRACE(authenticated ? "after the hello" : "before the hello");
        UsbRig other{runtime, log, std::make_shared<FakeUSBChannel>()};
        UsbBinding& second = other.binding;
        if (authenticated) other.lifecycle->session([](SessionState& state) { state.isAuthenticated = true; });
        second.startUSB(jsonBytes(ControlMessage::Heartbeat{.timestampUs = 1}));
        second.handleUSBFrame(USBFrameType::control, unknown);
        second.handleUSBFrame(USBFrameType::control, {'{'});
        runtime.runUntilIdle();
        EXPECT_EQ(other.dispatched.all().size(), 1u);
        const auto closes = other.lifecycle->closes();
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_TRUE(closes[0].starts_with("USB control decode error: ")) << closes[0];
        EXPECT_EQ(other.lifecycle->refusals(), authenticated ? std::vector<std::string>{} : closes);
    }
}

TEST_F(UsbBindingRolesTest, AChannelClosedBeforeAttachmentClosesTheSession) {
    channel->close("cable pulled");
    start(jsonBytes(helloMessage()));
    EXPECT_EQ(rig.lifecycle->closes(), std::vector<std::string>{"USB 连接已断开"});
}

TEST_F(UsbBindingRolesTest, SeatInputGoesToTheGuestOrElseToTheSeatView) {
    start(jsonBytes(helloMessage()));
    authenticate();
    stream([](StreamStateView& s) { s.streaming.activeConfig.mode = CaptureMode::isolatedSeat; });
    const Bytes press = InputEvent::keyEvent(4, true, {}).serialize();
    rig.seat->guestConnected = true;
    deliver(USBFrameType::mediaDatagram, sealedDatagram(PacketChannel::input, 1, 1, press));
    EXPECT_EQ(rig.seat->sentToGuest, std::vector<Bytes>{press});
    rig.seat->guestConnected = false;
    deliver(USBFrameType::mediaDatagram, sealedDatagram(PacketChannel::input, 2, 1, press));
    EXPECT_EQ(rig.seat->injectedIntoView.size(), 1u);
    EXPECT_TRUE(rig.engines.injector->events().empty());
    // The guest's key presses are not the Mac user's: no interaction noted.
    EXPECT_EQ(interactionUptime(), 0);
}

}  // namespace
}  // namespace usb_binding_test
}  // namespace orvane::testing
