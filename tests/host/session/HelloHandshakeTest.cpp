#include <gtest/gtest.h>

#include <algorithm>

#include "core/common/ByteOrder.h"
#include "core/common/Log.h"
#include "core/control/ControlFraming.h"
#include "core/transport/DatagramCodec.h"
#include "host/session/HelloHandshake.h"
#include "host/session/RefusedPeerLog.h"
#include "support/FakeControlSender.h"
#include "support/FakeLifecycle.h"
#include "support/FakeQueues.h"
#include "support/FakeTransport.h"
#include "support/HandshakeRig.h"
#include "support/ScriptedUdpPath.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// The handshake on its own: its roles and services are faked, a nonce
// store a second rig may share, and every commit, activation and fallback
// request recorded.
struct HelloRig {
    explicit HelloRig(bool tcp = true)
        : transport(tcp ? SessionTransport(TcpTransport{.connection = nullptr,
                                                        .physicalInterfaceResolver =
                                                            [](std::string_view name) {
                                                                return std::optional<NetworkInterface>(NetworkInterface{
                                                                    .name = std::string(name), .index = 2});
                                                            }})
                        : SessionTransport(SingleUDPTransport{})),
          handshake({.lifecycle = *lifecycle,
                     .control = control,
                     .queues = *queues,
                     .transport = transport,
                     .services = services},
                    {.commitAuthentication = [this](HelloCommit commit) { return commit_(std::move(commit)); },
                     .activate = [this](ActivationRequest request) { activations.add(std::move(request)); }}) {
        services.supportedHardwareCodecs = [this] { return codecs; };
        services.udpPathInspector = inspector;
        services.makeFallbackUDPConnection = [this](const FallbackUDPRequest& request,
                                                    std::shared_ptr<SerialQueue>) -> std::shared_ptr<UdpFlow> {
            fallbackRequests.add(request);
            if (onFallbackRequest) onFallbackRequest();
            return fallbackConnection;
        };
        lifecycle->session([this](SessionState& state) {
            state.callbacks.onValidateHandshakeNonce = [this](ByteView nonce, std::optional<int64_t> stampedAtMs) {
                std::lock_guard guard(mutex_);
                stamps.push_back(stampedAtMs);
                return nonces && nonces->insert(Bytes(nonce.begin(), nonce.end())).second;
            };
        });
    }
    void send(const ControlMessage::Hello& hello) {
        queues->queues().control->async([this, hello] { handshake.handleHello(hello); });
        runtime.runUntilIdle();
    }
    int64_t nowMs() const { return runtime.clock().wallMs(); }
    bool isAuthenticated() {
        return lifecycle->session([](const SessionState& state) { return state.isAuthenticated; });
    }
    std::vector<std::string> sentCases() const {
        std::vector<std::string> names;
        for (const auto& message : control.sent()) names.emplace_back(message.caseName());
        return names;
    }

    VirtualRuntime runtime;
    std::shared_ptr<FakeLifecycle> lifecycle = FakeLifecycle::make();
    FakeControlSender control;
    SessionEngines engines;
    std::shared_ptr<FakeQueues> queues = FakeQueues::make(runtime, engines);
    FakeTransport transport;
    SessionServices services;
    std::shared_ptr<ScriptedUdpPathInspector> inspector = std::make_shared<ScriptedUdpPathInspector>();
    Recorded<HelloCommit> commits;
    Recorded<ActivationRequest> activations;
    Recorded<FallbackUDPRequest> fallbackRequests;

    // Set before the hello. The nonce store: none, every nonce is a replay.
    std::shared_ptr<std::set<Bytes>> nonces = std::make_shared<std::set<Bytes>>();
    // The hello's time stamp at each question to the store.
    std::vector<std::optional<int64_t>> stamps;
    std::vector<VideoCodecType> codecs{VideoCodecType::hevcMain42210, VideoCodecType::hevcMain10,
                                       VideoCodecType::hevcMain, VideoCodecType::h264High};
    std::shared_ptr<UdpFlow> fallbackConnection{};
    // Runs while the fallback connection is being made.
    std::function<void()> onFallbackRequest;

  private:
    // The control channel's commit, on the fake's record.
    bool commit_(HelloCommit commit) {
        const bool committed = lifecycle->session([&](SessionState& state) {
            if (state.isClosed || state.isDisplaced || state.isAuthenticated) return false;
            state.isAuthenticated = true;
            state.sessionCrypto = commit.crypto;
            return true;
        });
        if (committed) commits.add(std::move(commit));
        return committed;
    }

    std::mutex mutex_;

  public:
    HelloHandshake handshake;
};

class HelloHandshakeTest : public ::testing::Test, public HelloRig {};

TEST_F(HelloHandshakeTest, AnIPhoneOnTheLanIsCommittedAndActivatedWithItsNegotiatedConfiguration) {
    lifecycle->session([](SessionState& state) { state.activePath = NetworkPathKind::lan; });
    auto capabilities = iPhoneCapabilities();
    capabilities.handshakeTimestampMs = nowMs();
    capabilities.supportsControlAEAD = true;
    send(signedHello("Ana's iPhone", capabilities, nonceOf(7)));

    const auto activations = this->activations.all();
    ASSERT_EQ(activations.size(), 1u);
    const ActivationRequest& request = activations[0];
    const StreamConfig& config = request.negotiatedConfig;
    EXPECT_EQ(config.mode, CaptureMode::virtualMirror);
    EXPECT_EQ(std::pair(config.width, config.height), (std::pair<int64_t, int64_t>(1178, 2556)));
    EXPECT_EQ(config.scaleFactor, 2.0);
    EXPECT_EQ(config.fps, 120);
    EXPECT_EQ(config.codec, VideoCodecType::hevcMain10);  // the host's order, not the client's
    EXPECT_EQ(config.audioCodec, AudioCodecType::aacELD);
    EXPECT_EQ(std::pair(config.targetBitrateKbps, config.maxBitrateKbps), (std::pair<int64_t, int64_t>(40000, 80000)));
    EXPECT_EQ(config.controlAEADEnabled, std::optional<bool>(true));
    EXPECT_TRUE(request.sealedControl);
    EXPECT_EQ(request.sessionSalt.size(), 32u);
    EXPECT_EQ(request.deviceName, "Ana's iPhone");
    EXPECT_EQ(request.activePath, NetworkPathKind::lan);
    EXPECT_EQ(request.hostCodecs, codecs);

    // The key committed is the one the client derives from the welcome's salt.
    const auto commits = this->commits.all();
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].crypto.sessionKey(), PairingCrypto::make(testSecret, request.sessionSalt)->sessionKey());
    EXPECT_EQ(commits[0].deviceName, "Ana's iPhone");
    EXPECT_EQ(commits[0].negotiatedConfig, config);
    EXPECT_TRUE(control.sent().empty()) << "the welcome is activation's";
    EXPECT_TRUE(lifecycle->refusals().empty());
}

TEST_F(HelloHandshakeTest, WithoutSealedSupportAVersionOneClientStaysPlain) {
    send(signedHello("iPad Pro", ClientCapabilities{.deviceName = "iPad Pro"}, nonceOf(3)));
    const auto activations = this->activations.all();
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_FALSE(activations[0].negotiatedConfig.controlAEADEnabled.has_value());
    EXPECT_FALSE(activations[0].sealedControl);
}

TEST_F(HelloHandshakeTest, AHelloToAnAuthenticatedOrClosedSessionIsIgnored) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed);
        HelloRig rig;
        rig.lifecycle->session([closed](SessionState& state) {
            state.isAuthenticated = !closed;
            state.isClosed = closed;
        });
        rig.send(signedHello("iPad Pro", {}, nonceOf(2)));
        rig.send(signedHello("iPad Pro", {}, nonceOf(3, 15)));
        EXPECT_TRUE(rig.control.sent().empty());
        EXPECT_TRUE(rig.commits.all().empty());
        EXPECT_TRUE(rig.lifecycle->refusals().empty());
        EXPECT_EQ(rig.nonces->size(), 0u) << "no nonce spent";
    }
}

struct RejectionCase {
    const char* name;
    std::function<ControlMessage::Hello(int64_t nowMs)> hello;
    const char* clientReason;
    const char* closeReason;
};

TEST_F(HelloHandshakeTest, EachRejectionAnswersWithItsTextAndClosesOneHundredFiftyMillisecondsLater) {
    auto v2 = [](int64_t timestampMs, std::string name = "iPad") {
        return signedHello(name, ClientCapabilities{.handshakeTimestampMs = timestampMs}, nonceOf(9));
    };
    const std::vector<RejectionCase> cases = {
        {"15-byte nonce", [](int64_t) { return signedHello("iPad", {}, nonceOf(9, 15)); },
         "握手随机值无效，请更新客户端或重新配对。", "Invalid handshake nonce length (15) for iPad"},
        {"30001 ms ahead", [v2](int64_t now) { return v2(now + 30001); }, "握手时间戳已过期，请校准设备时间后重试。",
         "Handshake timestamp outside ±30s rejected for iPad"},
        {"30001 ms behind", [v2](int64_t now) { return v2(now - 30001); }, "握手时间戳已过期，请校准设备时间后重试。",
         "Handshake timestamp outside ±30s rejected for iPad"},
        {"extreme timestamp",
         [](int64_t) {
             auto hello = signedHello("iPad", {}, nonceOf(9));
             hello.capabilities.handshakeTimestampMs = INT64_MIN;
             return hello;
         },
         "握手时间戳已过期，请校准设备时间后重试。", "Handshake timestamp outside ±30s rejected for iPad"},
        {"wrong HMAC",
         [v2](int64_t now) {
             auto hello = v2(now);
             hello.authHMAC[0] ^= 1;
             return hello;
         },
         "配对密钥验证失败，请重新扫描 Mac 二维码。", "Authentication failed for iPad"},
        {"other secret",
         [](int64_t) { return signedHello("iPad", {}, nonceOf(9), "ZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY="); },
         "配对密钥验证失败，请重新扫描 Mac 二维码。", "Authentication failed for iPad"},
    };
    for (const auto& rejection : cases) {
        SCOPED_TRACE(rejection.name);
        HelloRig rig;
        rig.send(rejection.hello(rig.nowMs()));
        const auto messages = rig.control.sent();
        ASSERT_EQ(messages.size(), 1u);
        ASSERT_TRUE(messages[0].get<ControlMessage::AuthRejected>());
        EXPECT_EQ(messages[0].get<ControlMessage::AuthRejected>()->reason, rejection.clientReason);
        EXPECT_EQ(rig.lifecycle->refusals(), std::vector<std::string>{std::string("hello: ") + rejection.closeReason});
        rig.runtime.advance(149ms);
        EXPECT_TRUE(rig.lifecycle->closes().empty());
        rig.runtime.advance(1ms);
        EXPECT_EQ(rig.lifecycle->closes(), std::vector<std::string>{rejection.closeReason});
        EXPECT_FALSE(rig.isAuthenticated());
        EXPECT_TRUE(rig.nonces->empty()) << "a refused proof spends no nonce";
    }
}

TEST_F(HelloHandshakeTest, ThirtySecondsOfSkewEitherWayPass) {
    for (const int64_t skewMs : {30000, -30000}) {
        SCOPED_TRACE(skewMs);
        HelloRig rig;
        rig.send(signedHello("iPad", ClientCapabilities{.handshakeTimestampMs = rig.nowMs() + skewMs}, nonceOf(5)));
        EXPECT_TRUE(rig.isAuthenticated());
        // The store weighs a nonce by the hello's age when it cannot save.
        EXPECT_EQ(rig.stamps, (std::vector<std::optional<int64_t>>{rig.nowMs() + skewMs}));
    }
}

TEST_F(HelloHandshakeTest, ANonceTheStoreHasSeenIsAReplay) {
    send(signedHello("iPad", {}, nonceOf(4)));
    ASSERT_TRUE(isAuthenticated());
    EXPECT_EQ(stamps, (std::vector<std::optional<int64_t>>{std::nullopt})) << "an unstamped hello";
    HelloRig second;
    second.nonces = nonces;  // the server's one store
    second.send(signedHello("iPad", {}, nonceOf(4)));
    EXPECT_EQ(second.sentCases(), std::vector<std::string>{"authRejected"});
    EXPECT_EQ(second.control.sent()[0].get<ControlMessage::AuthRejected>()->reason,
              "握手随机值已过期或重复，请重新连接。");
    second.runtime.advance(150ms);
    EXPECT_EQ(second.lifecycle->closes(), std::vector<std::string>{"Replayed handshake nonce rejected for iPad"});
}

// Accepting every nonce when no store is installed would leave replays
// unchecked; such a session refuses the hello as a replay.
TEST_F(HelloHandshakeTest, WithoutANonceStoreEveryHelloIsAReplay) {
    nonces = nullptr;
    send(signedHello("iPad", {}, nonceOf(6)));
    const auto messages = control.sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].get<ControlMessage::AuthRejected>()->reason, "握手随机值已过期或重复，请重新连接。");
    EXPECT_FALSE(isAuthenticated());
}

TEST_F(HelloHandshakeTest, AForgedHelloConsumesNoNonce) {
    auto forged = signedHello("iPad", {}, nonceOf(8));
    forged.authHMAC[3] ^= 0x10;
    send(forged);
    // The same nonce, now with a valid proof, is not a replay.
    HelloRig second;
    second.nonces = nonces;
    second.send(signedHello("iPad", {}, nonceOf(8)));
    EXPECT_TRUE(second.isAuthenticated());
}

TEST_F(HelloHandshakeTest, AValidHelloInsideTheRejectionDelayIsClosedAllTheSame) {
    send(signedHello("iPad", {}, nonceOf(1, 15)));
    runtime.advance(50ms);
    send(signedHello("iPad", {}, nonceOf(2)));
    EXPECT_TRUE(isAuthenticated());
    runtime.advance(100ms);
    EXPECT_EQ(lifecycle->closes(), std::vector<std::string>{"Invalid handshake nonce length (15) for iPad"});
}

TEST_F(HelloHandshakeTest, OverSingleUDPTheSealedControlFlagStaysAbsent) {
    HelloRig udp{false};
    udp.lifecycle->session([](SessionState& state) {
        state.activePath = NetworkPathKind::ipv4Punch;
        state.clientRemoteIP = "203.0.113.9";
    });
    auto hello = signedHello("iPhone", ClientCapabilities{.supportsControlAEAD = true}, nonceOf(2));
    hello.clientUDPPort = 5000;
    udp.send(hello);
    const auto activations = udp.activations.all();
    ASSERT_EQ(activations.size(), 1u);
    const auto& config = activations[0].negotiatedConfig;
    EXPECT_FALSE(config.controlAEADEnabled.has_value());
    EXPECT_FALSE(activations[0].sealedControl);
    EXPECT_EQ(std::pair(config.targetBitrateKbps, config.maxBitrateKbps), (std::pair<int64_t, int64_t>(8000, 32000)));
    EXPECT_TRUE(udp.fallbackRequests.all().empty()) << "only a TCP client gets a fallback connection";
}

TEST_F(HelloHandshakeTest, AClientOfferingAUDPPortGetsAFallbackConnectionPinnedOnlyOnAPublicIPv4Path) {
    struct Case {
        const char* address;
        uint16_t port;
        std::optional<std::string> expectedInterface;
        bool expectedConnection;
    };
    const std::vector<Case> cases = {
        {"203.0.113.7", 5000, "eth0", true},                // public IPv4: through the physical interface
        {"::ffff:192.168.1.20", 5000, std::nullopt, true},  // the LAN takes its own route
        {"100.64.0.9", 5000, std::nullopt, true},           // the overlay network too
        {"2001:db8::7", 5000, std::nullopt, true},          // IPv6 is left to the route
        {"203.0.113.7", 0, std::nullopt, false},            // no port offered
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.address);
        HelloRig rig;
        rig.inspector->primaryIPv4 = "eth0";
        auto connection = std::make_shared<RecordingUdpFlow>(NetEndpoint{test.address, test.port});
        rig.fallbackConnection = connection;
        rig.lifecycle->session([&](SessionState& state) {
            state.clientRemoteIP = test.address;
            state.activePath = classifyRemoteHost(test.address).path;
        });
        auto hello = signedHello("iPad", {}, nonceOf(1));
        hello.clientUDPPort = test.port;
        rig.send(hello);
        ASSERT_TRUE(rig.isAuthenticated());
        const auto requests = rig.fallbackRequests.all();
        ASSERT_EQ(requests.size(), test.expectedConnection ? 1u : 0u);
        if (requests.empty()) continue;
        EXPECT_EQ(requests[0].host, test.address);
        EXPECT_EQ(requests[0].port, test.port);
        EXPECT_EQ(requests[0].requiredInterface ? std::optional(requests[0].requiredInterface->name) : std::nullopt,
                  test.expectedInterface);
        EXPECT_EQ(rig.lifecycle->session([](const SessionState& state) { return state.fallbackUDPConnection; }),
                  connection);
        EXPECT_FALSE(connection->isCancelled());
    }
}

TEST_F(HelloHandshakeTest, AFallbackConnectionMadeAsTheSessionClosesIsCancelled) {
    auto connection = std::make_shared<RecordingUdpFlow>(NetEndpoint{"203.0.113.7", 5000});
    fallbackConnection = connection;
    onFallbackRequest = [this] { lifecycle->session([](SessionState& state) { state.isClosed = true; }); };
    lifecycle->session([](SessionState& state) { state.clientRemoteIP = "203.0.113.7"; });
    auto hello = signedHello("iPad", {}, nonceOf(1));
    hello.clientUDPPort = 5000;
    send(hello);
    ASSERT_EQ(fallbackRequests.all().size(), 1u);
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_EQ(lifecycle->session([](const SessionState& state) { return state.fallbackUDPConnection; }), nullptr);
}

// --- The hello through a whole session: its dispatcher, channel and activation.

class HelloThroughTheSessionTest : public ::testing::Test, public HandshakeRig {
  protected:
    int64_t nowMs() { return harness.runtime().clock().wallMs(); }
};

TEST_F(HelloThroughTheSessionTest, AnIPhoneOnTheLanGetsItsConfigurationThenSealedControl) {
    harness.displays->setOnlineDisplays({DisplayInfo{.displayID = 1, .name = "Built-in", .isMain = true}});
    startSession();
    auto capabilities = iPhoneCapabilities();
    capabilities.handshakeTimestampMs = nowMs();
    capabilities.supportsControlAEAD = true;
    sendHello(signedHello("Ana's iPhone", capabilities, nonceOf(7)));

    const auto messages = received();
    ASSERT_FALSE(messages.empty());
    const auto* welcome = messages.front().get<ControlMessage::Welcome>();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->negotiatedConfig.codec, VideoCodecType::hevcMain10);
    EXPECT_EQ(welcome->negotiatedConfig.controlAEADEnabled, std::optional<bool>(true));
    EXPECT_EQ(welcome->displays.size(), 1u);
    EXPECT_EQ(welcome->sessionKeySalt.size(), 32u);
    EXPECT_EQ(welcome->sessionID, session->sessionID());
    EXPECT_EQ(welcome->udpPort, 9471);
    EXPECT_EQ(welcome->hostName, "Studio");

    // The welcome is plain; everything after it sealed from sequence 1, epoch 1.
    auto frames = hostFrames(peer->received());
    ASSERT_GE(frames.size(), 2u);
    EXPECT_FALSE(frames[0].sealed);
    EXPECT_TRUE(frames[1].sealed);
    EXPECT_EQ(frames[1].sequence, 1u);
    EXPECT_EQ(frames[1].epoch, 1);

    const size_t before = frames.size();
    send(sealedFrame(ControlMessage::RequestDisplayList{}));
    frames = hostFrames(peer->received());
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_TRUE(frames.back().sealed);
    EXPECT_EQ(frames.back().sequence, before);
    const auto last = received().back();
    const auto* list = last.get<ControlMessage::DisplayList>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->displays, welcome->displays);

    EXPECT_TRUE(session->flags().isAuthenticated);
    EXPECT_TRUE(harness.logged("server.prepareTakeover(Ana's iPhone)"));
    EXPECT_TRUE(harness.logged("server.authenticated(Ana's iPhone)"));
}

// A peer hammering the port with forged hellos and bad frames leaves one
// line per 10 s, with its address; the next line counts the held-back ones.
TEST_F(HelloThroughTheSessionTest, RefusalsFromOneAddressLeaveOneLinePerTenSeconds) {
    ScopedLogCapture capture;
    auto forged = [](int64_t now) {
        auto hello = signedHello("evil\nname", ClientCapabilities{.handshakeTimestampMs = now}, nonceOf(9));
        hello.authHMAC[0] ^= 1;
        return hello;
    };
    std::vector<std::shared_ptr<HostSession>> sessions;
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto [session, peer] = harness.makeTcpSession("::ffff:203.0.113.9");
        session->start();
        time().runUntilIdle();
        // Every fourth a frame that cannot be read: a zero length word.
        peer->send(attempt % 4 == 3 ? Bytes(4, 0x00) : plainFrame(forged(nowMs())));
        time().advance(5ms);  // 200 in one second
        sessions.push_back(session);
    }
    time().advance(150ms);
    auto lines = capture->messages(RefusedPeerLog::loggerTag);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("refused ")) << lines[0];
    EXPECT_NE(lines[0].find("203.0.113.9: hello: Authentication failed for evil\nname"), std::string::npos) << lines[0];

    time().advance(10s);
    auto [late, latePeer] = harness.makeTcpSession("::ffff:203.0.113.9");
    late->start();
    time().runUntilIdle();
    latePeer->send(Bytes(4, 0x00));
    time().runUntilIdle();
    lines = capture->messages(RefusedPeerLog::loggerTag);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Control decode error: "), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("(199 more refusals from this address not logged)")) << lines[1];
}

// A hello frame the host cannot read as a hello (JSON without the hello's
// fields, or no message at all) is refused in the log like a forged one,
// once per address, and the session never authenticates.
TEST_F(HelloThroughTheSessionTest, AHelloWithoutItsFieldsIsLoggedAsARefusal) {
    const std::pair<const char*, const char*> frames[] = {
        {"203.0.113.20", R"({"hello":{}})"},
        {"203.0.113.21", R"({"hello":{"deviceName":"iPad"}})"},
        {"203.0.113.22", R"({})"},
    };
    ScopedLogCapture capture;
    for (const auto& [address, json] : frames) {
        SCOPED_TRACE(json);
        auto [unread, unreadPeer] = harness.makeTcpSession("::ffff:" + std::string(address));
        unread->start();
        time().runUntilIdle();
        const std::string text = json;
        Bytes frame;
        appendBigEndian(frame, static_cast<uint32_t>(text.size()));
        frame.insert(frame.end(), text.begin(), text.end());
        unreadPeer->send(frame);
        unreadPeer->send(frame);
        time().runUntilIdle();
        EXPECT_FALSE(unread->flags().isAuthenticated);
        const auto lines = capture->messages(RefusedPeerLog::loggerTag);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(std::string(address) +
                                    ": unreadable control message: a JSON object that is no known message"),
                  std::string::npos)
            << lines.back();
    }
    EXPECT_EQ(capture->messages(RefusedPeerLog::loggerTag).size(), std::size(frames));
}

TEST_F(HelloThroughTheSessionTest, ANonceReusedOnASecondConnectionIsAReplay) {
    startSession();
    authenticate("iPad", 4);
    ASSERT_TRUE(session->flags().isAuthenticated);

    auto [second, secondPeer] = harness.makeTcpSession();
    second->start();
    time().runUntilIdle();
    secondPeer->send(plainFrame(signedHello("iPad", {}, nonceOf(4))));
    time().runUntilIdle();
    const auto messages = hostMessages(secondPeer->received());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].get<ControlMessage::AuthRejected>()->reason, "握手随机值已过期或重复，请重新连接。");
    time().advance(150ms);
    EXPECT_EQ(harness.disconnectList(),
              std::vector<SessionHarness::Disconnect>{{"Replayed handshake nonce rejected for iPad"}});
}

TEST_F(HelloThroughTheSessionTest, APublicIPv4ClientsFallbackConnectionIsPinnedToThePhysicalInterface) {
    auto inspector = std::make_shared<ScriptedUdpPathInspector>();
    inspector->primaryIPv4 = "eth0";
    harness.pathInspector = inspector;
    startSession("203.0.113.7");
    auto hello = signedHello("iPad", {}, nonceOf(1));
    hello.clientUDPPort = 5000;
    sendHello(hello);
    ASSERT_TRUE(session->flags().isAuthenticated);
    const auto requests = harness.fallbackRequestList();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].host, "203.0.113.7");
    ASSERT_TRUE(requests[0].requiredInterface);
    EXPECT_EQ(requests[0].requiredInterface->name, "eth0");
}

// The server's gate checked the hello and used its nonce up: the session goes
// on from it without offering the nonce again, then reads what followed it.
TEST_F(HelloThroughTheSessionTest, AHelloTheGateCheckedIsWelcomedAndWhatFollowedItIsRead) {
    auto [connection, client] = InMemoryStreamConnection::makePair({.address = "::ffff:192.168.1.20", .port = 50000});
    const auto hello = signedHello("iPad", {}, nonceOf(3));
    session = std::static_pointer_cast<HostSession>(harness.factory().makeControlSession(
        connection,
        AdmittedHello{.hello = hello, .following = plainFrame(ControlMessage::Heartbeat{.timestampUs = 42})},
        harness.context(), nullptr));
    peer = client;
    harness.install(*session);
    session->start();
    time().runUntilIdle();

    EXPECT_TRUE(session->flags().isAuthenticated);
    EXPECT_EQ(harness.nonceClaims(), 0u);
    // The heartbeat is answered as it is read; the welcome follows activation.
    const auto cases = receivedCases();
    EXPECT_NE(std::find(cases.begin(), cases.end(), "welcome"), cases.end());
    EXPECT_NE(std::find(cases.begin(), cases.end(), "heartbeat"), cases.end());
    EXPECT_TRUE(harness.logged("server.authenticated(iPad)"));
}

// The single-UDP path: a client's reliable layer whose payloads go into the
// session as control datagrams, and which reassembles what comes back.
TEST(HelloOverSingleUDPTest, APlainHelloGetsAPlainWelcomeThenASealedDisplayList) {
    SessionHarness harness;
    harness.useStandInDispatcher = false;
    auto session = harness.makeSingleUDPSession();
    auto client = RUDPSession::create(harness.runtime());
    std::optional<PairingCrypto> crypto;
    uint32_t sequence = 0;
    std::vector<std::pair<ControlMessage, bool>> received;
    client->onSendRUDPPayload = [&](ByteView payload, bool encrypted) {
        PacketFlags flags;
        flags.insert(PacketFlags::reliable);
        const auto header =
            PacketHeader::make(PacketChannel::control, flags, 1, static_cast<uint16_t>(payload.size()), ++sequence, 0);
        Bytes datagram = header.serialize();
        if (encrypted) {
            datagram = *DatagramCodec(*crypto, DatagramCodec::Side::client).seal(header, payload);
        } else {
            datagram.insert(datagram.end(), payload.begin(), payload.end());
        }
        EXPECT_TRUE(session->handleIncomingSingleUDP(datagram, nullptr));
    };
    client->onCompleteMessageWithProtection = [&](ByteView message, bool wasEncrypted) {
        auto decoded = ControlFraming::decodeWholeMessageLenient(message);
        if (!decoded || !*decoded) return;
        if (const auto* welcome = (**decoded).get<ControlMessage::Welcome>())
            crypto = *PairingCrypto::make(testSecret, welcome->sessionKeySalt);
        received.emplace_back(**decoded, wasEncrypted);
    };
    client->start();
    session->start();
    size_t consumed = 0;
    auto pump = [&] {
        for (int round = 0; round < 8; ++round) {
            harness.virtualRuntime().runUntilIdle();
            const auto datagrams = harness.rawDatagrams();
            for (; consumed < datagrams.size(); ++consumed) {
                const ByteView datagram = datagrams[consumed];
                auto header = PacketHeader::deserialize(datagram);
                ASSERT_TRUE(header);
                if (!header->flags.contains(PacketFlags::encrypted)) {
                    client->ingest(datagram.subspan(PacketHeader::byteSize), false);
                    continue;
                }
                ASSERT_TRUE(crypto);
                auto opened = DatagramCodec(*crypto, DatagramCodec::Side::client).open(datagram);
                ASSERT_TRUE(opened);
                client->ingest(opened->payload, true);
            }
        }
    };

    const auto hello = signedHello("Ana's iPhone", ClientCapabilities{.supportsControlAEAD = true}, nonceOf(3));
    ASSERT_TRUE(client->enqueueMessage(asBytes(*ControlMessage(hello).encode()), false));
    pump();
    ASSERT_FALSE(received.empty());
    const auto* welcome = received[0].first.get<ControlMessage::Welcome>();
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(received[0].second);
    EXPECT_FALSE(welcome->negotiatedConfig.controlAEADEnabled.has_value());

    received.clear();
    ASSERT_TRUE(client->enqueueMessage(asBytes(*ControlMessage(ControlMessage::RequestDisplayList{}).encode()), true));
    pump();
    const auto list = std::ranges::find_if(
        received, [](const auto& entry) { return entry.first.template get<ControlMessage::DisplayList>() != nullptr; });
    ASSERT_NE(list, received.end());
    EXPECT_TRUE(list->second);
    client->stop();
}

}  // namespace
}  // namespace orvane::testing
