// The host server with real sessions on the loopback and real time, a
// simulated desktop behind them, and the test client speaking to it from the
// host's pairing link.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/reachability/HostPunchCoordinator.h"
#include "core/reachability/IPv4PunchUDPSocket.h"
#include "core/reachability/PunchSocketInterface.h"
#include "host/capture/VirtualDisplayManager.h"
#include "host/capture/WindowCatalog.h"
#include "host/session/DefaultHostSessionFactory.h"
#include "host/session/SessionActivation.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/e2e/TestClient.h"
#include "tests/host/server/support/LoopbackNetwork.h"
#include "tests/host/server/support/ServerHarness.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto wait = 5s;

class HandshakeE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        SessionServices services{
            .virtualDisplayManager = displays,
            .windowCatalog = windows,
            .appCatalog = harness.catalog,
            .physicalMouseFence = harness.fence,
            .audioMuteGuard = harness.muteGuard,
            .nightShiftFilter = nullptr,
            .isolatedSeatManager = nullptr,
            .windowRail = harness.rail,
            .windowLock = harness.windowLock,
            .udpPathInspector = nullptr,
            .displayBounds =
                [inUse = servicesInUse](uint32_t) {
                    return std::optional<DisplayRect>(DisplayRect{0, 0, 1512, 982});
                },
            // The encoder's default hardware set, in its order.
            .supportedHardwareCodecs =
                [] {
                    return std::vector<VideoCodecType>{VideoCodecType::hevcMain42210, VideoCodecType::hevcMain10,
                                                       VideoCodecType::hevcMain, VideoCodecType::h264High};
                },
            .isProcessTrustedForAccessibility = [this] { return desktop.accessibility->isProcessTrusted(); },
            .makeFallbackUDPConnection = {},
        };
        // The real punch door on an ephemeral port, unpinned, signalling off.
        const auto punchDoors = HostPunchCoordinator::factory(
            runtime, [this] { return std::make_shared<IPv4PunchSocketAdapter>(IPv4PunchUDPSocket::make(io, runtime)); },
            {.socket = nullptr,
             .rendezvous = E2EERendezvousClient::make(std::make_shared<CurlHttpClient>(io), runtime, "", {}),
             .inspector = harness.inspector,
             .settings = {},
             .primaryInterfaceName = [] { return std::nullopt; }});
        harness.punchCoordinatorFactory = [this, punchDoors](HostPunchCoordinatorConfig config) {
            punchDoor = punchDoors(std::move(config));
            return punchDoor;
        };
        auto dependencies = harness.dependencies();
        dependencies.sessionFactory =
            std::make_shared<DefaultHostSessionFactory>(runtime, services, SessionEngineMakers{});
        dependencies.virtualDisplayManager = displays;
        dependencies.windowCatalog = windows;
        auto made = HostServer::create(dependencies, {.controlPort = 0, .mediaPort = 0, .punchPort = 0});
        ASSERT_TRUE(made);
        server = *made;
        server->serverQueue()->sync([&] {
            ASSERT_FALSE(server->startControlListener());
            ASSERT_FALSE(server->startMediaListener());
            server->performEndpointRefresh(false);
        });
        link = server->currentEndpointRecord().toPairingURI();
    }

    void TearDown() override {
        if (server) server->stop();
        server.reset();
        punchDoor.reset();
        // A closed session's workspace disposal runs on after the server is
        // gone, holding the session services; the harness's fakes record into
        // the harness, so it must not go before the last of those jobs.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (servicesInUse.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(servicesInUse.use_count(), 1) << "a session's work outlived the test";
    }

    TestClient client(TestClient::Options options) {
        auto made = TestClient::fromPairingLink(link, std::move(options));
        EXPECT_TRUE(made) << (made ? "" : made.error());
        EXPECT_TRUE(made->connect(server->boundControlPort()));
        return std::move(*made);
    }
    int64_t nowMs() const { return runtime.clock().wallMs(); }
    // Opens the single-UDP entry; its port.
    uint16_t startPunchDoor() {
        server->serverQueue()->sync([&] { server->startPunchCoordinator(); });
        return punchDoor ? punchDoor->boundPort() : 0;
    }

    ThreadRuntime runtime;
    NetIo io{runtime};
    testing::LoopbackNetwork network{io};
    testing::ServerHarness harness{runtime, network};
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    std::shared_ptr<VirtualDisplayManager> displays =
        VirtualDisplayManager::create({.runtime = runtime,
                                       .windowServer = desktop.windowServer,
                                       .displayConfiguration = desktop.displayConfiguration,
                                       .virtualDisplayService = desktop.virtualDisplays,
                                       .workspace = desktop.workspace,
                                       .accessibility = desktop.accessibility,
                                       .preferences = desktop.preferences,
                                       .screens = desktop.screens,
                                       .applicationEvents = desktop.applicationEvents});
    std::shared_ptr<WindowCatalog> windows =
        WindowCatalog::create({runtime, std::make_shared<SimulatedScreenCapture>(runtime, desktop.model),
                               desktop.windowServer, desktop.workspace, desktop.accessibility});
    // Held by every copy of the session services.
    const std::shared_ptr<const int> servicesInUse = std::make_shared<const int>(0);
    std::shared_ptr<HostPunchCoordinatorInterface> punchDoor;
    std::shared_ptr<HostServer> server;
    std::string link;
};

TestClient::Options iPhone(bool sealedControl = true, int version = 2) {
    return {.deviceName = "Ana's iPhone",
            .capabilities = {.deviceClass = ClientDeviceClass::iPhone,
                             .screenWidthPx = 1179,
                             .screenHeightPx = 2556,
                             .scaleFactor = 3,
                             .maxRefreshRate = 120,
                             .supportedCodecs = {VideoCodecType::h264High, VideoCodecType::hevcMain10},
                             .supportsControlAEAD = sealedControl ? std::optional<bool>(true) : std::nullopt},
            .helloVersion = version};
}

TEST_F(HandshakeE2ETest, AnIPhoneIsWelcomedWithTheScenesDisplaysAndWindowsThenSealed) {
    auto phone = client(iPhone());
    ASSERT_TRUE(phone.sendHello(nowMs()));
    const auto welcome = phone.receiveCase<ControlMessage::Welcome>(wait);
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(phone.lastFrame().sealed);
    const StreamConfig& config = welcome->negotiatedConfig;
    EXPECT_EQ(config.width, 1178);
    EXPECT_EQ(config.height, 2556);
    EXPECT_EQ(config.scaleFactor, 2.0);
    EXPECT_EQ(config.fps, 120);
    EXPECT_EQ(config.codec, VideoCodecType::hevcMain10);
    EXPECT_EQ(config.audioCodec, AudioCodecType::aacELD);
    EXPECT_EQ(config.targetBitrateKbps, 40000);
    EXPECT_EQ(config.maxBitrateKbps, 80000);
    EXPECT_EQ(config.controlAEADEnabled, std::optional<bool>(true));
    EXPECT_EQ(welcome->displays, displays->listOnlineDisplays());
    EXPECT_FALSE(welcome->displays.empty());
    EXPECT_FALSE(welcome->windows.empty()) << "the default scene has app windows";
    EXPECT_EQ(welcome->udpPort, server->mediaPort());

    // The next frame is sealed, sequence 1 and epoch 1.
    ASSERT_TRUE(phone.receive(wait));
    EXPECT_TRUE(phone.lastFrame().sealed);
    EXPECT_EQ(phone.lastFrame().sequence, 1u);
    EXPECT_EQ(phone.lastFrame().epoch, 1);

    ASSERT_TRUE(phone.send(ControlMessage::RequestDisplayList{}));
    const auto list = phone.receiveCase<ControlMessage::DisplayList>(wait);
    ASSERT_TRUE(list);
    EXPECT_TRUE(phone.lastFrame().sealed);
    EXPECT_EQ(list->displays, welcome->displays);
}

TEST_F(HandshakeE2ETest, OnAnUntrustedSceneTheWarningComesAfterTheWelcomeAndBeforeTheCatalog) {
    desktop.model->setAccessibilityTrusted(false);
    auto phone = client(iPhone(false, 1));
    ASSERT_TRUE(phone.sendHello(nowMs()));
    std::vector<std::string> cases;
    std::optional<ControlMessage::StreamStatusError> warning;
    while (std::ranges::find(cases, "appCatalog") == cases.end()) {
        auto message = phone.receive(wait);
        ASSERT_TRUE(message) << "after " << cases.size() << " messages";
        EXPECT_FALSE(phone.lastFrame().sealed) << "a client without sealed control stays plain";
        cases.emplace_back(message->caseName());
        if (auto* error = message->get<ControlMessage::StreamStatusError>()) warning = *error;
    }
    ASSERT_EQ(cases.front(), "welcome");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->message, SessionActivation::accessibilityWarning);
    EXPECT_LT(std::ranges::find(cases, "streamStatusError"), std::ranges::find(cases, "appCatalog"));
}

TEST_F(HandshakeE2ETest, OverSingleUDPAPlainHelloGetsAPlainWelcomeThenASealedDisplayList) {
    const uint16_t port = startPunchDoor();
    ASSERT_NE(port, 0);
    auto made = TestClient::fromPairingLink(link, iPhone());
    ASSERT_TRUE(made);
    auto phone = std::move(*made);
    ASSERT_TRUE(phone.connectSingleUDP(port, runtime));
    ASSERT_TRUE(phone.sendHello(nowMs()));
    const auto welcome = phone.receiveCase<ControlMessage::Welcome>(wait);
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(phone.lastFrame().sealed);
    EXPECT_FALSE(welcome->negotiatedConfig.controlAEADEnabled) << "sealed control is the TCP path's";
    EXPECT_FALSE(welcome->displays.empty());

    ASSERT_TRUE(phone.send(ControlMessage::RequestDisplayList{}));
    const auto list = phone.receiveCase<ControlMessage::DisplayList>(wait);
    ASSERT_TRUE(list);
    EXPECT_TRUE(phone.lastFrame().sealed);
    EXPECT_EQ(list->displays, welcome->displays);
}

TEST_F(HandshakeE2ETest, ANonceReplayedOnASecondConnectionIsRejectedAndClosed) {
    const Bytes nonce(16, 0x2a);
    auto first = client(iPhone(false, 1));
    ASSERT_TRUE(first.sendHello(nowMs(), nonce));
    ASSERT_TRUE(first.receiveCase<ControlMessage::Welcome>(wait));

    auto second = client(iPhone(false, 1));
    ASSERT_TRUE(second.sendHello(nowMs(), nonce));
    const auto rejected = second.receiveCase<ControlMessage::AuthRejected>(wait);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->reason, "握手随机值已过期或重复，请重新连接。");
    // Closed after the reason; the 150 ms are held on virtual time, where a
    // loaded machine cannot stretch how late this thread reads the reason.
    EXPECT_TRUE(second.waitClosed(wait));
}

TEST_F(HandshakeE2ETest, AWrongProofIsRejectedWithItsText) {
    auto phone = client(iPhone());
    auto hello = phone.makeHello(nowMs());
    hello.authHMAC[0] ^= 1;
    ASSERT_TRUE(phone.send(hello));
    const auto rejected = phone.receiveCase<ControlMessage::AuthRejected>(wait);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->reason, "配对密钥验证失败，请重新扫描 Mac 二维码。");
    EXPECT_TRUE(phone.waitClosed(wait));
}

}  // namespace
}  // namespace orvane::e2e
