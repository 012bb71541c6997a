#include "host/session/RequestHandlers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/transport/DatagramCodec.h"
#include "support/FakeControlSender.h"
#include "support/FakeLifecycle.h"
#include "support/FakeQueues.h"
#include "support/SessionHarness.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// The handlers on their own: their roles, engines and services are faked;
// the session is live until the test says otherwise.
class RequestHandlersTest : public ::testing::Test {
  protected:
    RequestHandlersTest() {
        lifecycle->makeLive();
        services.windowCatalog = std::make_shared<FakeWindowCatalog>();
        services.appCatalog = makeFakeAppCatalog(log);
        services.isolatedSeatManager = seat;
    }
    size_t pasteCount() {
        return static_cast<size_t>(
            std::ranges::count(engines.injector->events(), InputEvent::quickAction(QuickMacAction::paste)));
    }
    bool logged(std::string_view text) const {
        return std::ranges::any_of(log.names(), [&](const std::string& name) { return name.find(text) != name.npos; });
    }
    void scriptGuest(std::optional<ControlMessage> answer, std::chrono::milliseconds delay = 0ms) {
        std::lock_guard guard(seat->mutex_);
        seat->guestConnected = true;
        seat->guestAnswer = std::move(answer);
        seat->guestAnswerDelay = delay;
        seat->answerQueue = guestQueue;
    }

    VirtualRuntime time;
    EventLog log{time.clock()};
    std::shared_ptr<FakeLifecycle> lifecycle = FakeLifecycle::make();
    RecordingEngines engines{log, lifecycle->lifecycleCell, lifecycle->linkCell};
    FakeControlSender control;
    std::shared_ptr<FakeQueues> queues = FakeQueues::make(time, engines.engines);
    SessionServices services;
    const std::shared_ptr<FakeSeatManager> seat = std::make_shared<FakeSeatManager>();
    RequestHandlers handlers{{.lifecycle = *lifecycle,
                              .control = control,
                              .queues = *queues,
                              .engines = engines.engines,
                              .services = services}};
    std::shared_ptr<SerialQueue> guestQueue = time.makeQueue("guest");
};

TEST_F(RequestHandlersTest, AClosedWindowYieldsTheWindowListThenTheCatalogAfterTwoHundredEightyMilliseconds) {
    handlers.handleCloseAppWindow({.bundleID = "com.apple.TextEdit", .windowID = 42});
    time.runUntilIdle();
    EXPECT_TRUE(logged("injector.closeWindow(com.apple.TextEdit, 42)"));
    EXPECT_TRUE(logged("workspace.focusProbes(force=false, 120, 380)"));
    time.advance(279ms);
    EXPECT_TRUE(control.freshCases().empty());
    time.advance(1ms);
    EXPECT_EQ(control.freshCases(), (std::vector<std::string>{"windowList", "appCatalog"}));
}

TEST_F(RequestHandlersTest, AWindowClosedAsTheSessionEndsSendsNothing) {
    handlers.handleCloseAppWindow({.bundleID = "com.apple.TextEdit"});
    time.runUntilIdle();
    lifecycle->session([](SessionState& state) { state.isClosed = true; });
    time.advance(1s);
    EXPECT_TRUE(control.freshCases().empty());
}

// Work queued by a session that is gone by the time it runs does nothing.
TEST_F(RequestHandlersTest, WorkOfAGoneSessionDoesNothing) {
    handlers.handleBeginWindowManipulation(7);
    handlers.handleListFiles({.directoryPath = "/Users/ana"}, false);
    const std::weak_ptr<FakeLifecycle> weak = lifecycle;
    lifecycle.reset();  // the queued work still runs
    ASSERT_TRUE(weak.expired());
    time.advance(1s);
    EXPECT_FALSE(logged("injector.beginManipulation"));
    EXPECT_FALSE(logged("files.list"));
}

TEST_F(RequestHandlersTest, InSeatModeWithoutAGuestTheMenuBarIsEmptyFilesAreTheMacsAndMenuItemsGetNothing) {
    handlers.handleMenuBarRequest({}, true);
    handlers.handleListFiles({.directoryPath = "/Users/ana"}, true);
    handlers.handleInvokeMenuItem({.bundleID = "com.apple.finder", .menuPathID = "0.1"}, true);
    handlers.forwardFocusOrLaunchAppToSeat({.bundleID = "com.apple.Safari", .useVirtualStage = true});
    time.advance(5s);
    const auto messages = control.freshMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(*messages[0].get<ControlMessage::MenuBarTree>(),
              (ControlMessage::MenuBarTree{.appName = "独立席位 Mac", .bundleID = "", .menus = {}}));
    EXPECT_EQ(messages[1].get<ControlMessage::FileList>()->directoryPath, "/Users/ana");
    EXPECT_TRUE(logged("files.list(/Users/ana)"));
    EXPECT_FALSE(logged("bridge.invoke"));
    // The guest was asked for each, the staging request without a virtual stage.
    std::lock_guard guard(seat->mutex_);
    ASSERT_EQ(seat->forwarded.size(), 4u);
    EXPECT_FALSE(seat->forwarded[3].get<ControlMessage::FocusOrLaunchApp>()->useVirtualStage);
}

TEST_F(RequestHandlersTest, WithoutTheHostsSeatTheSeatRequestsFallBackAtOnce) {
    services.isolatedSeatManager.reset();
    handlers.handleAppCatalogRequest(true);
    handlers.handleMenuBarRequest({}, true);
    time.runUntilIdle();
    EXPECT_EQ(control.freshCases(), (std::vector<std::string>{"appCatalog", "menuBarTree"}));
}

TEST_F(RequestHandlersTest, AGuestAnsweringAfterFourSecondsLeadsToTheFallback) {
    scriptGuest(ControlMessage::FileList{.directoryPath = "/guest"}, 4500ms);
    handlers.handleListFiles({.directoryPath = "/Users/ana"}, true);
    time.advance(3999ms);
    EXPECT_TRUE(control.freshMessages().empty());
    time.advance(1ms);
    auto messages = control.freshMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].get<ControlMessage::FileList>()->directoryPath, "/Users/ana");
    time.advance(1s);
    EXPECT_TRUE(control.freshMessages().empty());  // the late answer is not relayed
}

TEST_F(RequestHandlersTest, OnlyTheAnswerCaseOfTheRequestIsRelayed) {
    struct Case {
        const char* name;
        ControlMessage request;
        ControlMessage answer;
        std::string expectedCase;
        bool relayed;
    };
    const std::vector<Case> cases = {
        {"menu bar answered with a tree", ControlMessage::RequestMenuBar{},
         ControlMessage::MenuBarTree{.appName = "Guest Finder"}, "menuBarTree", true},
        {"menu bar answered with a welcome", ControlMessage::RequestMenuBar{},
         ControlMessage::Welcome{.hostName = "evil"}, "menuBarTree", false},
        {"staging answered with windows", ControlMessage::FocusOrLaunchApp{.bundleID = "x"},
         ControlMessage::WindowList{}, "windowList", true},
        {"staging answered with a file", ControlMessage::FocusOrLaunchApp{.bundleID = "x"},
         ControlMessage::FileDataResponse{.path = "/etc/passwd"}, "", false},
        {"file read answered with a listing", ControlMessage::RequestFileData{.path = "/a"},
         ControlMessage::FileList{.directoryPath = "/guest"}, "fileDataResponse", false},
        {"upload answered with its result", ControlMessage::UploadFileToMac{.fileName = "a"},
         ControlMessage::UploadFileResult{.savedPath = "/guest/a"}, "uploadFileResult", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        scriptGuest(test.answer);
        const size_t linesBefore = lifecycle->logLines().size();
        if (const auto* menu = test.request.get<ControlMessage::RequestMenuBar>()) {
            handlers.handleMenuBarRequest(*menu, true);
        } else if (const auto* staging = test.request.get<ControlMessage::FocusOrLaunchApp>()) {
            handlers.forwardFocusOrLaunchAppToSeat(*staging);
        } else if (const auto* read = test.request.get<ControlMessage::RequestFileData>()) {
            handlers.handleFileDataRequest(*read, true);
        } else if (const auto* upload = test.request.get<ControlMessage::UploadFileToMac>()) {
            handlers.handleUpload(*upload, true);
        }
        time.advance(5s);
        const auto messages = control.freshMessages();
        if (test.expectedCase.empty()) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].caseName(), test.expectedCase);
        EXPECT_EQ(messages[0] == test.answer, test.relayed);
        EXPECT_EQ(lifecycle->logLines().size() - linesBefore, test.relayed ? 0u : 1u) << "the refused answer is logged";
    }
}

// A file read too large for the transport is answered all the same: the
// same reply without data, with the refusal naming the single-UDP limit.
TEST_F(RequestHandlersTest, AReadRefusedAsTooLargeIsAnsweredWithoutData) {
    engines.files->readBytes = 7 * 1'048'576;
    control.largestFileData = 1'000'000;
    handlers.handleFileDataRequest({.path = "/Users/ana/movie.mov"}, false);
    time.runUntilIdle();
    const auto messages = control.freshMessages();
    ASSERT_EQ(messages.size(), 2u);
    const auto* response = messages[1].get<ControlMessage::FileDataResponse>();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->path, "/Users/ana/movie.mov");
    EXPECT_EQ(response->fileName, "photo.png");
    EXPECT_FALSE(response->data);
    EXPECT_EQ(response->error, "文件体积超过 6.2 MB 限制（当前 7.0 MB）。");
}

TEST_F(RequestHandlersTest, AnImagePasteWithAutoPasteInjectsThePasteFortyFiveMillisecondsAfterTheApply) {
    handlers.handleClipboardRequest(
        ControlMessage::PasteClipboardImage{.data = Bytes(10, 1), .mimeType = "image/png", .autoPaste = true}, false);
    time.advance(44ms);
    EXPECT_EQ(pasteCount(), 0u);
    time.advance(1ms);
    EXPECT_EQ(pasteCount(), 1u);

    handlers.handleClipboardRequest(
        ControlMessage::PasteClipboardImage{.data = Bytes(10, 1), .mimeType = "image/png", .autoPaste = false}, false);
    engines.clipboard->imageApplies = false;
    handlers.handleClipboardRequest(
        ControlMessage::PasteClipboardImage{.data = Bytes(10, 1), .mimeType = "image/png", .autoPaste = true}, false);
    time.advance(1s);
    EXPECT_EQ(pasteCount(), 1u);
}

TEST_F(RequestHandlersTest, InSeatModeClipboardGoesToAConnectedGuestElseToTheMac) {
    handlers.handleClipboardRequest(ControlMessage::ClipboardText{.text = "mac"}, true);
    time.runUntilIdle();
    {
        std::lock_guard guard(seat->mutex_);
        seat->guestConnected = true;
    }
    handlers.handleClipboardRequest(ControlMessage::ClipboardText{.text = "guest", .changeCount = 99}, true);
    time.runUntilIdle();
    EXPECT_TRUE(logged("clipboard.text(mac)"));
    EXPECT_FALSE(logged("clipboard.text(guest)"));
    std::lock_guard guard(seat->mutex_);
    ASSERT_EQ(seat->pushedToGuest.size(), 1u);
    EXPECT_EQ(seat->pushedToGuest[0], (ControlMessage::ClipboardText{.text = "guest", .changeCount = 99}));
}

TEST_F(RequestHandlersTest, TheMacsClipboardChangesReachTheClient) {
    handlers.installClipboardHandlers();
    engines.clipboard->onLocalText("copied", 3);
    const auto messages = control.freshMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (ControlMessage::ClipboardText{.text = "copied", .changeCount = 3}));
}

TEST(RequestHandlersErrorTest, TheSingleUDPRefusalNamesThePathsLimitInTheFileServicesWords) {
    EXPECT_EQ(RequestHandlers::singleUDPOversizedReadError(7 * 1'048'576), "文件体积超过 6.2 MB 限制（当前 7.0 MB）。");
    EXPECT_EQ(MacFileServiceInterface::oversizedReadError(40, 41'943'041), "文件体积超过 40 MB 限制（当前 40.0 MB）。");
}

// A file read too large for the single-UDP path is answered all the same:
// the same reply without data, with the refusal as its error.
TEST(RequestHandlersSingleUDPTest, AnOversizedReadIsAnsweredWithoutData) {
    SessionHarness harness;
    harness.useStandInDispatcher = false;
    harness.fileService->readBytes = 7 * 1'048'576;
    auto session = harness.makeSingleUDPSession();
    session->start();
    auto& core = session->core();
    core.queues().control->async([&core] {
        ASSERT_TRUE(core.control.commitAuthentication(
            {.crypto = testCrypto(), .deviceName = "iPhone", .capabilities = {}, .negotiatedConfig = {}}));
        core.requests.handleFileDataRequest({.path = "/Users/ana/movie.mov"}, false);
    });
    harness.virtualRuntime().runUntilIdle();

    // The client's reliable layer reassembles what went out.
    auto client = RUDPSession::create(harness.runtime());
    std::vector<ControlMessage> received;
    client->onCompleteMessageWithProtection = [&](ByteView message, bool) {
        if (auto decoded = ControlFraming::decodeWholeMessageLenient(message); decoded && *decoded)
            received.push_back(**decoded);
    };
    client->start();
    const auto crypto = testCrypto();
    for (const auto& datagram : harness.rawDatagrams()) {
        auto opened = DatagramCodec(crypto, DatagramCodec::Side::client).open(datagram);
        ASSERT_TRUE(opened);
        client->ingest(opened->payload, true);
    }
    harness.virtualRuntime().runUntilIdle();
    client->stop();
    ASSERT_EQ(received.size(), 1u);
    const auto* response = received[0].get<ControlMessage::FileDataResponse>();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->path, "/Users/ana/movie.mov");
    EXPECT_EQ(response->fileName, "photo.png");
    EXPECT_EQ(response->mimeType, "image/png");
    EXPECT_FALSE(response->data);
    EXPECT_EQ(response->error, "文件体积超过 6.2 MB 限制（当前 7.0 MB）。");
    EXPECT_TRUE(harness.logged("refused: single-UDP messages carry at most"));
}

}  // namespace
}  // namespace orvane::testing
