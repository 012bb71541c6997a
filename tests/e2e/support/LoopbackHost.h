#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/reachability/HostPunchCoordinator.h"
#include "core/reachability/IPv4PunchUDPSocket.h"
#include "core/reachability/PunchSocketInterface.h"
#include "host/capture/SimulatedDesktopParts.h"
#include "host/capture/VirtualDisplayManager.h"
#include "host/capture/WindowCatalog.h"
#include "host/session/DefaultHostSessionFactory.h"
#include "host/session/SessionActivation.h"
#include "host/session/SystemFallbackUDPConnector.h"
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

using namespace std::chrono_literals;

inline constexpr auto wait = 5s;

// The host server with real sessions on the loopback and real time, the
// simulated desktop and the harness's fakes behind them, and the pairing link
// test clients start from. A test may give the sessions' engine makers.
class LoopbackHostTest : public ::testing::Test {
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
            .makeFallbackUDPConnection = systemFallbackUDPConnector(io),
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
        dependencies.sessionFactory = std::make_shared<DefaultHostSessionFactory>(runtime, services, makers());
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

    virtual SessionEngineMakers makers() { return {}; }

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
        VirtualDisplayManager::create(virtualDisplayManagerParts(runtime, desktop.services));
    std::shared_ptr<WindowCatalog> windows =
        WindowCatalog::create({runtime, std::make_shared<SimulatedScreenCapture>(runtime, desktop.model),
                               desktop.windowServer, desktop.workspace, desktop.accessibility});
    // Held by every copy of the session services.
    const std::shared_ptr<const int> servicesInUse = std::make_shared<const int>(0);
    std::shared_ptr<HostPunchCoordinatorInterface> punchDoor;
    std::shared_ptr<HostServer> server;
    std::string link;
};

inline TestClient::Options iPhone(bool sealedControl = true, int version = 2) {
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

}  // namespace orvane::e2e
