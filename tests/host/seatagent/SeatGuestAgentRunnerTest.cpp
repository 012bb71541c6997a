#include "host/seatagent/SeatGuestAgentRunner.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/net/InMemoryTcpStreamConnector.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/seat/support/SeatBridgePeer.h"
#include "tests/host/seatagent/support/RecordingAgentServices.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Envelope = SeatBridgeEnvelope;
using testing::SeatBridgePeer;

class SeatGuestAgentRunnerTest : public ::testing::Test {
  protected:
    SeatGuestAgentRunnerTest() {
        std::filesystem::create_directories(folder / "shared");
        runner = SeatGuestAgentRunner::create({
            .runtime = runtime,
            .connector = connector,
            .configPath = (folder / "agent-config.json").string(),
            .inputInjector = injector,
            .semanticBridge = bridge,
            .appCatalog = apps,
            .windowCatalog = windows,
            .fileService = std::make_shared<testing::IdleFileService>(),
            .clipboardSync = clipboard,
            .applicationEvents = events,
            .mainDisplayBounds = [this] { return display; },
            .guestHostName = [] { return std::string("guest-mac"); },
            .accessibilityTrusted = [this] { return trusted; },
            .sharedFolderRoot = folder / "shared",
        });
    }

    void writeConfig(uint16_t port = 9475, std::string token = "seat-token") {
        std::ofstream(folder / "agent-config.json")
            << encodeSeatFile(SeatAgentLaunchConfig{.token = token,
                                                    .hostGatewayIP = "127.0.0.1",
                                                    .tcpPort = port,
                                                    .vsockPort = 9475,
                                                    .sharedMountRoot = "/Volumes/My Shared Files"});
    }

    // Starts the agent with a configuration and accepts its first attempt.
    SeatBridgePeer startConnected() {
        writeConfig();
        runner->start();
        runtime.runUntilIdle();
        return acceptAttempt();
    }

    SeatBridgePeer acceptAttempt() {
        SeatBridgePeer peer{connector->acceptNext()};
        EXPECT_TRUE(peer.peer);
        runtime.runUntilIdle();
        return peer;
    }

    SeatBridgePeer startAuthenticated() {
        auto peer = startConnected();
        peer.send({Envelope::AuthResult{.accepted = true}});
        runtime.runUntilIdle();
        return peer;
    }

    void sendBatch(const SeatBridgePeer& peer, const std::vector<Envelope>& envelopes) {
        Bytes batch;
        for (const auto& envelope : envelopes) {
            auto frame = encodeSeatBridgeFrame(envelope).value();
            batch.insert(batch.end(), frame.begin(), frame.end());
        }
        peer.sendRaw(batch);
        runtime.runUntilIdle();
    }

    static Envelope input(const InputEvent& event) { return {Envelope::InputEvent{event.serialize()}}; }

    testing::TemporaryFolder folder;
    VirtualRuntime runtime;
    std::shared_ptr<InMemoryTcpStreamConnector> connector = std::make_shared<InMemoryTcpStreamConnector>();
    std::shared_ptr<testing::RecordingInjector> injector = std::make_shared<testing::RecordingInjector>();
    std::shared_ptr<testing::FocusBridge> bridge = std::make_shared<testing::FocusBridge>();
    std::shared_ptr<testing::RecordingAppCatalogStub> apps = std::make_shared<testing::RecordingAppCatalogStub>();
    std::shared_ptr<testing::ListedWindows> windows = std::make_shared<testing::ListedWindows>();
    std::shared_ptr<testing::RecordingClipboard> clipboard = std::make_shared<testing::RecordingClipboard>();
    std::shared_ptr<ApplicationEvents> events = std::make_shared<ApplicationEvents>();
    std::optional<Rect> display = Rect{0, 0, 1440, 900};
    bool trusted = true;
    std::shared_ptr<SeatGuestAgentRunner> runner;
};

TEST_F(SeatGuestAgentRunnerTest, AConfigurationThatAppearsAtSevenSecondsConnectsAtNine) {
    runner->start();
    runtime.runUntilIdle();  // attempt 1 at 0 s: no file
    runtime.advance(7s);     // attempts 2 and 3 at 3 s and 6 s
    writeConfig();
    runtime.advance(1999ms);
    EXPECT_TRUE(connector->attempts().empty());
    runtime.advance(1ms);  // attempt 4 at 9 s
    EXPECT_EQ(connector->attempts(), (std::vector<InMemoryTcpStreamConnector::Attempt>{{"127.0.0.1", 9475}}));
    auto peer = acceptAttempt();
    EXPECT_EQ(peer.received(),
              (std::vector<Envelope>{{Envelope::Auth{
                  .token = "seat-token", .guestHostName = "guest-mac", .accessibilityGranted = true}}}));
    EXPECT_TRUE(clipboard->started);
    EXPECT_EQ(injector->targets.front(), (Rect{0, 0, 1440, 900}));
}

TEST_F(SeatGuestAgentRunnerTest, MovesInOneBatchCoalesceToTheLastBeforeEachOtherEvent) {
    auto peer = startAuthenticated();
    const auto move1 = InputEvent::mouseMoveAbs(0.1f, 0.1f);
    const auto move2 = InputEvent::mouseMoveAbs(0.2f, 0.2f);
    const auto click = InputEvent::mouseButton(0, true, 0.2f, 0.2f, 1);
    const auto move3 = InputEvent::mouseMoveAbs(0.3f, 0.3f);
    sendBatch(peer, {input(move1), input(move2), input(click), input(move3)});
    EXPECT_EQ(injector->injected, (std::vector<InputEvent>{move2, click, move3}));

    injector->injected.clear();
    sendBatch(peer, {input(move1), {Envelope::InputEvent{Bytes{0xEE}}}, input(move2)});
    EXPECT_EQ(injector->injected, (std::vector<InputEvent>{move1, move2}));

    sendBatch(peer, {{Envelope::ReleaseAllInputs{}}});
    EXPECT_EQ(injector->releases, 1);
}

TEST_F(SeatGuestAgentRunnerTest, AMalformedFrameDropsTheWholeChunkAndReconnectsTwoSecondsLater) {
    auto peer = startAuthenticated();
    Bytes chunk;
    for (const auto& envelope : {input(InputEvent::mouseMoveAbs(0.1f, 0.1f)), Envelope{Envelope::ReleaseAllInputs{}}}) {
        auto frame = encodeSeatBridgeFrame(envelope).value();
        chunk.insert(chunk.end(), frame.begin(), frame.end());
    }
    const std::string bad = "{\"nope\":{}}";
    chunk.insert(chunk.end(), {0, 0, 0, static_cast<uint8_t>(bad.size())});
    chunk.insert(chunk.end(), bad.begin(), bad.end());
    peer.sendRaw(chunk);
    runtime.runUntilIdle();
    EXPECT_TRUE(peer.isClosed());
    EXPECT_TRUE(injector->injected.empty());
    EXPECT_EQ(injector->releases, 0);
    runtime.advance(1999ms);
    EXPECT_EQ(connector->attempts().size(), 1u);
    runtime.advance(1ms);
    EXPECT_EQ(connector->attempts().size(), 2u);
}

TEST_F(SeatGuestAgentRunnerTest, PingsUntilMoreThanTenSecondsPassWithoutTraffic) {
    auto peer = startConnected();
    runtime.advance(2s);
    peer.send({Envelope::AuthResult{.accepted = true}});  // traffic at 2 s
    runtime.runUntilIdle();
    runtime.advance(10s);  // ticks at 4, 8 and 12 s: 12 s is exactly 10.0 s after
    EXPECT_EQ(peer.receivedNames(), (std::vector<std::string>{"auth", "ping", "ping", "ping"}));
    EXPECT_FALSE(peer.isClosed());
    runtime.advance(4s);  // 16 s: 14 s of silence
    EXPECT_TRUE(peer.isClosed());
    EXPECT_EQ(peer.receivedNames().size(), 4u);
    runtime.advance(2s);
    EXPECT_EQ(connector->attempts().size(), 2u);
}

TEST_F(SeatGuestAgentRunnerTest, NothingCountsBeforeTheHostAcceptsTheToken) {
    struct Case {
        const char* name;
        std::vector<Envelope> first;
    };
    const std::vector<Case> cases = {
        {"refused", {{Envelope::AuthResult{.accepted = false, .reason = "Invalid token"}}}},
        {"input before the answer",
         {input(InputEvent::mouseMoveAbs(0.5f, 0.5f)), {Envelope::AuthResult{.accepted = true}}}},
        {"a request first", {{Envelope::ControlRequest{"r", ControlMessage::RequestWindowList{}}}}},
    };
    writeConfig();
    runner->start();
    runtime.runUntilIdle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = acceptAttempt();
        clipboard->onText("guest text", 4);  // not for a host that has not answered
        runtime.runUntilIdle();
        sendBatch(peer, c.first);
        EXPECT_TRUE(peer.isClosed());
        EXPECT_TRUE(injector->injected.empty());
        EXPECT_EQ(peer.receivedNames(), (std::vector<std::string>{"auth"}));
        runtime.advance(2s);
    }
    EXPECT_EQ(connector->attempts().size(), cases.size() + 1);
}

TEST_F(SeatGuestAgentRunnerTest, ARefusalAfterTheAcceptanceEndsTheLinkAndRetriesInTwoSeconds) {
    auto peer = startAuthenticated();
    const auto before = InputEvent::mouseMoveAbs(0.1f, 0.1f);
    const auto after = InputEvent::mouseButton(0, true, 0.2f, 0.2f, 1);
    sendBatch(peer,
              {input(before), {Envelope::AuthResult{.accepted = false, .reason = "Invalid token"}}, input(after)});
    EXPECT_TRUE(peer.isClosed());
    EXPECT_EQ(injector->injected, (std::vector<InputEvent>{before}));
    EXPECT_FALSE(runner->debugState().authenticated);
    runtime.advance(1999ms);
    EXPECT_EQ(connector->attempts().size(), 1u);
    runtime.advance(1ms);
    ASSERT_EQ(connector->attempts().size(), 2u);
    auto again = acceptAttempt();
    EXPECT_EQ(again.receivedNames(), (std::vector<std::string>{"auth"}));
}

TEST_F(SeatGuestAgentRunnerTest, RequestsAreAnsweredOneAtATimeInOrder) {
    windows->windows = {WindowInfo{.windowID = 7, .appName = "Notes"}};
    apps->holdFetches = true;
    auto peer = startAuthenticated();
    sendBatch(peer,
              {{Envelope::ControlRequest{"1", ControlMessage::RequestAppCatalog{}}},
               {Envelope::ControlRequest{"2", ControlMessage::RequestWindowList{}}},
               {Envelope::ControlRequest{"3", ControlMessage::ClipboardText{"x", 1}}},
               {Envelope::ControlRequest{"4", ControlMessage::FocusOrLaunchApp{.bundleID = "com.example.notes"}}}});
    EXPECT_EQ(peer.receivedNames(), (std::vector<std::string>{"auth"}));
    ASSERT_EQ(apps->heldFetches.size(), 1u);
    apps->heldFetches[0]();
    runtime.runUntilIdle();
    const auto received = peer.received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1],
              (Envelope{Envelope::ControlResponse{
                  "1", ControlMessage::AppCatalog{{MacAppInfo{.bundleID = "com.example.notes", .name = "Notes"}}}}}));
    EXPECT_EQ(received[2], (Envelope{Envelope::ControlResponse{"2", ControlMessage::WindowList{windows->windows}}}));
    EXPECT_EQ(received[3], (Envelope{Envelope::ControlResponse{"4", ControlMessage::WindowList{windows->windows}}}));
    EXPECT_EQ(clipboard->appliedTexts, (std::vector<std::string>{"x"}));
    EXPECT_EQ(apps->focused, (std::vector<FocusOrLaunchRequest>{{.bundleID = "com.example.notes"}}));
}

TEST_F(SeatGuestAgentRunnerTest, TheFileRootListsTheSharedFolderFirst) {
    auto peer = startAuthenticated();
    sendBatch(peer, {{Envelope::ControlRequest{"a", ControlMessage::ListFiles{.directoryPath = "   "}}},
                     {Envelope::ControlRequest{"b", ControlMessage::ListFiles{.directoryPath = "/tmp"}}}});
    const auto received = peer.received();
    ASSERT_EQ(received.size(), 3u);
    const auto& root =
        std::get<ControlMessage::FileList>(received[1].get<Envelope::ControlResponse>()->message.payload);
    ASSERT_EQ(root.entries.size(), 1u);
    EXPECT_EQ(root.entries[0].name, "主机共享文件 (My Shared Files)");
    EXPECT_EQ(root.entries[0].path, (folder / "shared").string());
    EXPECT_TRUE(root.entries[0].isDirectory);
    const auto& other =
        std::get<ControlMessage::FileList>(received[2].get<Envelope::ControlResponse>()->message.payload);
    EXPECT_TRUE(other.entries.empty());
}

TEST_F(SeatGuestAgentRunnerTest, FocusIsPushedWhenItChangesOrOnADoubleClickIntoText) {
    auto peer = startAuthenticated();
    bridge->focused =
        FocusedElementState{.isEditableText = true, .role = "AXTextField", .appBundleID = "b", .appName = "A"};
    auto clickAndWait = [&](uint8_t count) {
        injector->onClick(count, Point{10, 20});
        runtime.advance(100ms);
    };
    clickAndWait(1);
    clickAndWait(1);
    clickAndWait(2);
    EXPECT_EQ(peer.receivedNames(), (std::vector<std::string>{"auth", "pushControl", "pushControl"}));
    EXPECT_EQ(bridge->probes.back(), (std::optional<Point>{Point{10, 20}}));
    // The probe waits 55 ms after a single click.
    bridge->focused->role = "AXTextArea";
    injector->onClick(1, std::nullopt);
    runtime.advance(54ms);
    EXPECT_EQ(peer.receivedNames().size(), 3u);
    runtime.advance(1ms);
    EXPECT_EQ(peer.receivedNames().size(), 4u);
}

TEST_F(SeatGuestAgentRunnerTest, DisplayChangesApplyAtOnceAndTinyDisplaysAreIgnored) {
    auto peer = startAuthenticated();
    const auto before = injector->targets.size();
    display = Rect{0, 0, 2560, 1600};
    events->postScreenParametersChanged();
    runtime.runUntilIdle();
    ASSERT_EQ(injector->targets.size(), before + 1);
    EXPECT_EQ(injector->targets.back(), (Rect{0, 0, 2560, 1600}));
    display = Rect{0, 0, 10, 900};
    events->postScreenParametersChanged();
    runtime.runUntilIdle();
    EXPECT_EQ(injector->targets.size(), before + 1);
}

TEST_F(SeatGuestAgentRunnerTest, WithoutAccessibilityTrustItAsksOnceAndSaysSo) {
    trusted = false;
    auto peer = startConnected();
    EXPECT_EQ(injector->prompts, 1);
    EXPECT_EQ(peer.received(),
              (std::vector<Envelope>{{Envelope::Auth{
                  .token = "seat-token", .guestHostName = "guest-mac", .accessibilityGranted = false}}}));
}

TEST_F(SeatGuestAgentRunnerTest, AFailedConnectionRetriesAfterTwoSeconds) {
    writeConfig();
    runner->start();
    runtime.runUntilIdle();
    connector->refuseNext(NetError{std::make_error_code(std::errc::connection_refused), "connect: refused"});
    runtime.runUntilIdle();
    runtime.advance(2s);
    EXPECT_EQ(connector->attempts().size(), 2u);
    auto peer = acceptAttempt();
    peer.peer->closeSending();
    runtime.runUntilIdle();
    runtime.advance(2s);
    EXPECT_EQ(connector->attempts().size(), 3u);
}

}  // namespace
}  // namespace orvane
