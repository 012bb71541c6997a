#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/reachability/HostPunchCoordinator.h"
#include "host/capture/VirtualDisplayManager.h"
#include "host/capture/WindowCatalog.h"
#include "host/catalog/AppCatalog.h"
#include "host/server/HostServer.h"
#include "host/session/HostSession.h"
#include "host/session/SessionServices.h"
#include "host/stream/StreamServices.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/e2e/TestClient.h"
#include "tests/host/server/support/LoopbackNetwork.h"
#include "tests/host/server/support/ServerHarness.h"

namespace orvane {
class WindowRailEngine;
}  // namespace orvane

namespace orvane::e2e {

using namespace std::chrono_literals;

inline constexpr auto wait = 5s;

// The host server with real sessions on the loopback and real time, over a
// simulated desktop, with the server harness's recording fakes for the
// app-wide neighbours (catalog, fence, mute guard, rail, window lock). The
// control and media listeners take ephemeral ports; the punch door opens on
// request. Test clients start from its pairing link.
//
//   LoopbackHost host({.makers = [](LoopbackHost& host) { ... return makers; }});
//   ASSERT_TRUE(host.started()) << host.failure();
//   auto phone = host.connectWelcomed(iPhone());   // hello done, key taken
//
// Destroying it stops the server and waits (bounded) until no closed
// session's work holds the services any longer.
class LoopbackHost {
  public:
    struct Options {
        // The desktop's scene as JSON; none: the default scene.
        std::optional<std::string> sceneJson{};
        // The sessions' engine makers, asked once while the host is built,
        // with the host (its runtime and desktop) at hand. None: the idle ones.
        std::function<SessionEngineMakers(LoopbackHost& host)> makers{};
        // When set, the sessions stage apps with a real app catalog over the
        // desktop that keeps its files in this folder; none: the recording one.
        std::optional<std::filesystem::path> appCatalogFolder{};
        // The sessions use the real window rail engine over the desktop in
        // place of the recording one.
        bool realRail = false;
    };

    LoopbackHost();
    explicit LoopbackHost(Options options);
    ~LoopbackHost();
    LoopbackHost(const LoopbackHost&) = delete;
    LoopbackHost& operator=(const LoopbackHost&) = delete;

    // Whether the server listens; why not, when it does not.
    bool started() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

    uint16_t controlPort() const;
    uint16_t mediaPort() const;
    const std::string& pairingLink() const { return link_; }
    int64_t nowMs() const { return runtime.clock().wallMs(); }

    // Session engines that capture the simulated desktop and stream it for real.
    static SessionEngineMakers liveStreamMakers(LoopbackHost& host);
    // Those, with the real accessibility bridge and each session's workspace
    // over the host's components (needs the real catalog and rail).
    static SessionEngineMakers workspaceMakers(LoopbackHost& host);

    // A client connected to the control port, before its hello.
    std::expected<TestClient, std::string> connect(TestClient::Options options);
    // A client whose hello was welcomed: the session key is taken and control
    // is sealed as negotiated.
    struct Welcomed {
        TestClient client;
        ControlMessage::Welcome welcome;
    };
    std::expected<Welcomed, std::string> connectWelcomed(TestClient::Options options);
    // Opens the single-UDP entry; its port.
    uint16_t startPunchDoor();

    ThreadRuntime runtime;
    NetIo io{runtime};
    testing::LoopbackNetwork network{io};
    testing::ServerHarness harness{runtime, network};
    SimulatedDesktop desktop;
    std::shared_ptr<VirtualDisplayManager> displays;
    std::shared_ptr<WindowCatalog> windows;
    std::shared_ptr<AppCatalog> appCatalog;  // with Options::appCatalogFolder only
    std::shared_ptr<WindowRailEngine> rail;  // with Options::realRail only
    std::shared_ptr<HostServer> server;

    // The session the server made last, while it lives.
    std::shared_ptr<HostSession> lastSession() const;

  private:
    // The sessions the factory made, held weakly.
    struct MadeSessions {
        std::mutex mutex;
        std::vector<std::weak_ptr<HostSessionInterface>> sessions;
    };
    // The session factory, keeping what it made.
    class RecordingSessionFactory final : public HostSessionFactory {
      public:
        RecordingSessionFactory(std::shared_ptr<HostSessionFactory> inner, std::shared_ptr<MadeSessions> made)
            : inner_(std::move(inner)), made_(std::move(made)) {}
        std::shared_ptr<HostSessionInterface> makeControlSession(std::shared_ptr<StreamConnection> connection,
                                                                 std::optional<AdmittedHello> admitted,
                                                                 const HostSessionContext& context,
                                                                 PhysicalInterfaceResolver resolver) override {
            return keep(
                inner_->makeControlSession(std::move(connection), std::move(admitted), context, std::move(resolver)));
        }
        std::shared_ptr<HostSessionInterface> makeSingleUDPSession(SingleUDPRawSend send, std::string remoteIP,
                                                                   NetworkPathKind path,
                                                                   const HostSessionContext& context) override {
            return keep(inner_->makeSingleUDPSession(std::move(send), std::move(remoteIP), path, context));
        }
        std::shared_ptr<HostSessionInterface> makeUSBSession(std::shared_ptr<USBChannelInterface> channel,
                                                             const HostSessionContext& context) override {
            return keep(inner_->makeUSBSession(std::move(channel), context));
        }

      private:
        std::shared_ptr<HostSessionInterface> keep(std::shared_ptr<HostSessionInterface> session) {
            std::lock_guard guard(made_->mutex);
            made_->sessions.push_back(session);
            return session;
        }
        const std::shared_ptr<HostSessionFactory> inner_;
        const std::shared_ptr<MadeSessions> made_;
    };
    const std::shared_ptr<MadeSessions> madeSessions_ = std::make_shared<MadeSessions>();

    SessionServices sessionServices();
    // What a live stream controller is made with.
    StreamServices streamServices();

    // Held by every copy of the stream services (a closed session's disposal
    // job holds them).
    const std::shared_ptr<const int> servicesInUse_ = std::make_shared<const int>(0);
    std::shared_ptr<HostPunchCoordinatorInterface> punchDoor_;
    std::string link_;
    std::string failure_;
};

// The fixture of the e2e tests that share one loopback host per test; a
// test may give the sessions' engine makers.
class LoopbackHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host = std::make_unique<LoopbackHost>(
            LoopbackHost::Options{.makers = [this](LoopbackHost& made) { return makers(made); }});
        ASSERT_TRUE(host->started()) << host->failure();
    }
    void TearDown() override { host.reset(); }

    virtual SessionEngineMakers makers(LoopbackHost&) { return {}; }

    TestClient client(TestClient::Options options) {
        auto made = host->connect(std::move(options));
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return std::move(*made);
    }
    int64_t nowMs() const { return host->nowMs(); }
    uint16_t startPunchDoor() { return host->startPunchDoor(); }

    std::unique_ptr<LoopbackHost> host;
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
