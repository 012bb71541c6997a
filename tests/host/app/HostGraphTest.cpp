// The program's object graph on virtual time: what each component is, and
// the queues and starting values it begins with.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "host/app/HostApplication.h"
#include "host/app/SeatAgentProcess.h"
#include "host/server/USBMuxWatcher.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/net/InMemoryStreamConnection.h"
#include "platform/net/NetIo.h"
#include "platform/net/TcpStreamConnector.h"
#include "platform/net/UnixStreamConnector.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/store/UserDefaults.h"
#include "tests/platform/runtime/support/RecordingRuntime.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using QoS = QualityOfService;

// The program's graph built on a recording runtime over virtual time, with
// `settings` written to its defaults file first.
struct GraphBed {
    explicit GraphBed(std::map<std::string, bool> settings = {}) {
        UserDefaults defaults(AppFolders::underRoot(folder.path()).defaultsFile());
        for (const auto& [key, value] : settings) EXPECT_TRUE(defaults.setBool(key, value));
        onMain([&] {
            auto built = HostApplication::build(recording, io,
                                                {.arguments = {"orvane-host"},
                                                 .commandLine = {.controlPort = 0,
                                                                 .mediaPort = 0,
                                                                 .punchPort = 0,
                                                                 .listenAddress = "127.0.0.1",
                                                                 .noAdvertise = true},
                                                 .folders = AppFolders::underRoot(folder.path()),
                                                 .printOut = [](std::string_view) {}});
            ASSERT_TRUE(built) << built.error();
            application = std::move(*built);
        });
    }
    ~GraphBed() {
        if (session) session->close("test", VirtualWorkspaceClosePolicy::tearDownImmediately, false);
        session.reset();
        runtime.advance(std::chrono::seconds(5));
        onMain([&] { application.reset(); });
    }

    template <class F>
    void onMain(F&& work) {
        runtime.mainQueue()->async(std::forward<F>(work));
        runtime.runUntilIdle();
    }
    // One client's session from the program's own factory, over an
    // in-memory connection (it is made, not started).
    void openSession() {
        auto [connection, peer] = InMemoryStreamConnection::makePair({.address = "127.0.0.1", .port = 50000});
        clientEnd = peer;
        session = application->sessionFactory()->makeControlSession(
            connection, std::nullopt, {.hostName = "Studio", .mediaPort = 9471},
            [](std::string_view) { return std::optional<NetworkInterface>(); });
        runtime.runUntilIdle();
    }

    testing::TemporaryFolder folder;
    VirtualRuntime runtime;
    testing::RecordingRuntime recording{runtime};
    // The network's threads wait in the kernel, which virtual time cannot
    // drive; nothing here opens a socket, so they never run a completion.
    ThreadRuntime netRuntime;
    NetIo io{netRuntime};
    std::unique_ptr<HostApplication> application;
    std::shared_ptr<HostSessionInterface> session;
    std::shared_ptr<InMemoryStreamPeer> clientEnd;
};

TEST(HostGraphTest, EveryComponentAndEverySessionEngineIsTheRealOne) {
    GraphBed bed;
    ASSERT_TRUE(bed.application);
    const std::set<std::string> standIns = {"other", "none"};
    const auto components = bed.application->debugState().components;
    std::set<std::string> roles;
    for (const auto& [role, kind] : components) {
        roles.insert(role);
        EXPECT_FALSE(standIns.contains(kind)) << role << " is " << kind;
    }
    for (const char* role :
         {"virtualDisplayManager", "windowCatalog", "appCatalog", "physicalMouseFence", "audioMuteGuard",
          "nightShiftFilter", "cloudSync", "server", "windowRail", "windowLock", "viewModel", "isolatedSeatManager"})
        EXPECT_TRUE(roles.contains(role)) << role;

    bed.openSession();
    ASSERT_TRUE(bed.session);
    EXPECT_EQ((std::vector<HostApplication::ComponentKind>{{"inputInjector", "InputInjector"},
                                                           {"clipboardSync", "ClipboardSync"},
                                                           {"semanticBridge", "AccessibilitySemanticBridge"},
                                                           {"fileService", "MacFileService"},
                                                           {"stream", "LiveStreamController"},
                                                           {"workspace", "SessionWorkspace"}}),
              HostApplication::sessionEngineKinds(bed.session));
}

TEST(HostGraphTest, QueuesAndStartingValuesAreTheGraphsOwn) {
    GraphBed bed;
    ASSERT_TRUE(bed.application);
    bed.openSession();
    ASSERT_TRUE(bed.session);
    // The server's USB watcher (made once a USB daemon answers) and the
    // guest agent (the program's other role) on the same runtime.
    // Neither is started, so neither dials.
    auto usb = USBMuxWatcher::create(
        bed.recording,
        {.hostID = "host",
         .hostName = "Studio",
         .connector = std::make_shared<UnixStreamConnector>(
             bed.io.context(), UnixStreamConnectorOptions{.path = (bed.folder.path() / "usbmuxd").string()})});
    auto guestDesktop = SimulatedDesktop::make(bed.runtime, defaultDesktopScene());
    auto agent = makeSeatAgentRunner(
        {.runtime = bed.recording,
         .connector = std::make_shared<AsioTcpStreamConnector>(bed.io.context(), TcpStreamConnectorOptions{}),
         .configPath = (bed.folder.path() / "agent.json").string(),
         .desktop = guestDesktop.services,
         .capture = std::make_shared<SimulatedScreenCapture>(bed.runtime, guestDesktop.model)});

    // Each label with the qualities it was made with, by name.
    std::map<std::string, std::set<std::string>> made;
    for (const auto& queue : bed.recording.queues()) made[queue.label].insert(std::string(toString(queue.qos)));
    const std::pair<std::string_view, QoS> expected[] = {
        // Server, sessions and media.
        {"com.vardel.orvane.host.server", QoS::userInteractive},
        {"com.vardel.orvane.host.udprecv", QoS::userInteractive},
        {"com.vardel.orvane.session.control", QoS::userInteractive},
        {"com.vardel.orvane.session.media", QoS::userInteractive},
        {"com.vardel.orvane.session.videotx", QoS::userInteractive},
        {"com.vardel.orvane.session.displayreconfig", QoS::userInteractive},
        {"com.vardel.orvane.session.semantic", QoS::utility},
        {"com.vardel.orvane.session.files", QoS::userInitiated},
        {"com.vardel.orvane.usbmux.control", QoS::utility},
        {"com.vardel.orvane.usbmux.listen", QoS::utility},
        {"com.vardel.orvane.capture.video", QoS::userInteractive},
        {"com.vardel.orvane.capture.audio", QoS::userInteractive},
        {"com.vardel.orvane.video.encoder", QoS::userInteractive},
        {"com.vardel.orvane.audio.encoder", QoS::userInteractive},
        {"com.vardel.orvane.cursor.poll", QoS::userInteractive},
        {"com.vardel.orvane.cursor.shape", QoS::utility},
        {"com.vardel.orvane.audio.muteguard", QoS::userInteractive},
        {"com.vardel.orvane.nightshift.poll", QoS::utility},
        {"com.vardel.orvane.virtualdisplay", QoS::userInteractive},
        {"com.vardel.orvane.windowmagnet", QoS::userInitiated},
        // Input, workspace, seat.
        {"com.vardel.orvane.input.injector", QoS::userInteractive},
        {"com.vardel.orvane.input.winresize", QoS::userInteractive},
        {"com.vardel.orvane.clipboard.imageprep", QoS::utility},
        {"com.vardel.orvane.windowrail.focus", QoS::userInteractive},
        {"com.vardel.orvane.windowrail", QoS::userInitiated},
        {"com.vardel.orvane.ecosystem.railsync", QoS::utility},
        {"com.vardel.orvane.appcatalog.persist", QoS::utility},
        {"com.vardel.orvane.seat.bridge.server", QoS::userInteractive},
        {"com.vardel.orvane.seat.agent", QoS::userInteractive},
    };
    for (const auto& [label, qos] : expected) {
        SCOPED_TRACE(std::string(label));
        ASSERT_TRUE(made.contains(std::string(label)));
        EXPECT_EQ(std::set<std::string>{std::string(toString(qos))}, made[std::string(label)]);
    }

    bed.onMain([&] {
        auto& model = bed.application->model();
        // Nothing started: the server stopped, NAT still probing, no client.
        EXPECT_EQ(HostServerState::Kind::stopped, model.serverState().kind);
        EXPECT_EQ("probing", model.natMapping().natType);
        EXPECT_EQ(std::nullopt, model.natMapping().publicIPv4);
        EXPECT_EQ(0, model.natMapping().publicPort);
        EXPECT_EQ(HostSessionSnapshot::idle(), model.latestTelemetrySnapshot());
        EXPECT_EQ(HostSessionSnapshot::idle(), model.telemetryModel().snapshot());
        // Nothing persisted: the three switches on and the fence off.
        EXPECT_TRUE(model.preferNewWindowOnVirtualStage());
        EXPECT_TRUE(model.muteMacAudioWhileStreaming());
        EXPECT_TRUE(model.syncNightShiftEnabled());
        EXPECT_FALSE(model.physicalMouseFenceEnabled());
        EXPECT_FALSE(model.physicalMouseFenceProtecting());

        const auto rail = bed.application->windowRail()->railModel();
        EXPECT_FALSE(rail.isLocked());
        EXPECT_TRUE(rail.mruIDs().empty());
        EXPECT_EQ(std::chrono::seconds(15), rail.lockDuration());

        auto& seat = model.isolatedSeatManager();
        auto& surface = seat.surfaceWindow();
        EXPECT_EQ((Size{2420, 1668}), surface.guestPixelSize());
        EXPECT_EQ(2.0, surface.guestScaleFactor());
        EXPECT_FALSE(surface.isPreviewVisible());
        const auto bridge = seat.inputBridge()->debugState();
        EXPECT_EQ((Point{0.5, 0.5}), bridge.normalizedCursor);
        EXPECT_FALSE(bridge.leftButtonDown || bridge.rightButtonDown || bridge.middleButtonDown);
        EXPECT_EQ(0u, bridge.pressedKeyCount);
        EXPECT_EQ(0u, bridge.activeModifierFlags);
        EXPECT_EQ(1, bridge.eventCounter);
    });
}

TEST(HostGraphTest, TheModelCopiesTheComponentsLiveSwitches) {
    GraphBed bed({{std::string(AppCatalog::preferNewWindowDefaultsKey), false},
                  {std::string(HostAudioMuteGuard::enabledKey), false},
                  {NightShiftColorFilter::syncSettingKey, false},
                  {std::string(PhysicalMouseFence::enabledDefaultsKey), true}});
    ASSERT_TRUE(bed.application);
    bed.onMain([&] {
        auto& model = bed.application->model();
        EXPECT_FALSE(model.preferNewWindowOnVirtualStage());
        EXPECT_FALSE(model.muteMacAudioWhileStreaming());
        EXPECT_FALSE(model.syncNightShiftEnabled());
        EXPECT_TRUE(model.physicalMouseFenceEnabled());
    });
}

}  // namespace
}  // namespace orvane
