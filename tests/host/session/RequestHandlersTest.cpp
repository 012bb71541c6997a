#include "host/session/RequestHandlers.h"

#include <gtest/gtest.h>

#include "core/transport/DatagramCodec.h"
#include "support/HandshakeRig.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

class RequestHandlersTest : public ::testing::Test, public HandshakeRig {
  protected:
    void SetUp() override {
        startSession();
        authenticate();
        sentSeen = received().size();
    }
    void dispatch(const ControlMessage& message) {
        session->core().queues.control->async([this, message] { session->core().handleControlMessage(message); });
        time().runUntilIdle();
    }
    void enterSeatMode() {
        session->core().withState(
            [](SessionState& state) { state.streaming.activeConfig.mode = CaptureMode::isolatedSeat; });
    }
    // The messages the host sent since the last call.
    std::vector<ControlMessage> fresh() {
        auto all = received();
        std::vector<ControlMessage> taken(all.begin() + static_cast<long>(sentSeen), all.end());
        sentSeen = all.size();
        return taken;
    }
    std::vector<std::string> freshCases() {
        std::vector<std::string> names;
        for (const auto& message : fresh()) names.emplace_back(message.caseName());
        return names;
    }
    size_t pasteCount() {
        return static_cast<size_t>(
            std::ranges::count(harness.injector->events(), InputEvent::quickAction(QuickMacAction::paste)));
    }

    size_t sentSeen = 0;
};

TEST_F(RequestHandlersTest, AClosedWindowYieldsTheWindowListThenTheCatalogAfterTwoHundredEightyMilliseconds) {
    dispatch(ControlMessage::CloseAppWindow{.bundleID = "com.apple.TextEdit", .windowID = 42});
    EXPECT_TRUE(harness.logged("injector.closeWindow(com.apple.TextEdit, 42)"));
    time().advance(279ms);
    EXPECT_TRUE(freshCases().empty());
    time().advance(1ms);
    EXPECT_EQ(freshCases(), (std::vector<std::string>{"windowList", "appCatalog"}));
}

TEST_F(RequestHandlersTest, AWindowClosedAsTheSessionEndsSendsNothing) {
    dispatch(ControlMessage::CloseAppWindow{.bundleID = "com.apple.TextEdit"});
    session->close("Disconnected by host", VirtualWorkspaceClosePolicy::tearDownImmediately, true);
    time().advance(1s);
    EXPECT_TRUE(freshCases().empty());
}

TEST_F(RequestHandlersTest, InSeatModeWithoutAGuestTheMenuBarIsEmptyFilesAreTheMacsAndMenuItemsGetNothing) {
    enterSeatMode();
    dispatch(ControlMessage::RequestMenuBar{});
    dispatch(ControlMessage::ListFiles{.directoryPath = "/Users/ana"});
    dispatch(ControlMessage::InvokeMenuItem{.bundleID = "com.apple.finder", .menuPathID = "0.1"});
    dispatch(ControlMessage::FocusOrLaunchApp{.bundleID = "com.apple.Safari", .useVirtualStage = true});
    time().advance(5s);
    const auto messages = fresh();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(*messages[0].get<ControlMessage::MenuBarTree>(),
              (ControlMessage::MenuBarTree{.appName = "独立席位 Mac", .bundleID = "", .menus = {}}));
    EXPECT_EQ(messages[1].get<ControlMessage::FileList>()->directoryPath, "/Users/ana");
    EXPECT_TRUE(harness.logged("files.list(/Users/ana)"));
    EXPECT_FALSE(harness.logged("bridge.invoke"));
    EXPECT_FALSE(harness.logged("workspace.focusOrLaunch"));
    // The guest was asked for each, the staging request without a virtual stage.
    std::lock_guard guard(harness.seat->mutex_);
    ASSERT_EQ(harness.seat->forwarded.size(), 4u);
    EXPECT_FALSE(harness.seat->forwarded[3].get<ControlMessage::FocusOrLaunchApp>()->useVirtualStage);
}

TEST_F(RequestHandlersTest, AGuestAnsweringAfterFourSecondsLeadsToTheFallback) {
    enterSeatMode();
    {
        std::lock_guard guard(harness.seat->mutex_);
        harness.seat->guestConnected = true;
        harness.seat->guestAnswer = ControlMessage::FileList{.directoryPath = "/guest"};
        harness.seat->guestAnswerDelay = 4500ms;
        harness.seat->answerQueue = harness.runtime().makeQueue("guest");
    }
    dispatch(ControlMessage::ListFiles{.directoryPath = "/Users/ana"});
    time().advance(3999ms);
    EXPECT_TRUE(fresh().empty());
    time().advance(1ms);
    auto messages = fresh();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].get<ControlMessage::FileList>()->directoryPath, "/Users/ana");
    time().advance(1s);
    EXPECT_TRUE(fresh().empty());  // the late answer is not relayed
}

TEST_F(RequestHandlersTest, OnlyTheAnswerCaseOfTheRequestIsRelayed) {
    enterSeatMode();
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
        {
            std::lock_guard guard(harness.seat->mutex_);
            harness.seat->guestConnected = true;
            harness.seat->guestAnswer = test.answer;
            harness.seat->answerQueue = harness.runtime().makeQueue("guest");
        }
        dispatch(test.request);
        time().advance(5s);
        const auto messages = fresh();
        if (test.expectedCase.empty()) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].caseName(), test.expectedCase);
        EXPECT_EQ(messages[0] == test.answer, test.relayed);
    }
}

TEST_F(RequestHandlersTest, AnImagePasteWithAutoPasteInjectsThePasteFortyFiveMillisecondsAfterTheApply) {
    dispatch(ControlMessage::PasteClipboardImage{.data = Bytes(10, 1), .mimeType = "image/png", .autoPaste = true});
    time().advance(44ms);
    EXPECT_EQ(pasteCount(), 0u);
    time().advance(1ms);
    EXPECT_EQ(pasteCount(), 1u);

    dispatch(ControlMessage::PasteClipboardImage{.data = Bytes(10, 1), .mimeType = "image/png", .autoPaste = false});
    harness.clipboard->imageApplies = false;
    dispatch(ControlMessage::PasteClipboardImage{.data = Bytes(10, 1), .mimeType = "image/png", .autoPaste = true});
    time().advance(1s);
    EXPECT_EQ(pasteCount(), 1u);
}

TEST_F(RequestHandlersTest, InSeatModeClipboardGoesToAConnectedGuestElseToTheMac) {
    enterSeatMode();
    dispatch(ControlMessage::ClipboardText{.text = "mac"});
    {
        std::lock_guard guard(harness.seat->mutex_);
        harness.seat->guestConnected = true;
    }
    dispatch(ControlMessage::ClipboardText{.text = "guest", .changeCount = 99});
    EXPECT_TRUE(harness.logged("clipboard.text(mac)"));
    EXPECT_FALSE(harness.logged("clipboard.text(guest)"));
    std::lock_guard guard(harness.seat->mutex_);
    ASSERT_EQ(harness.seat->pushedToGuest.size(), 1u);
    EXPECT_EQ(harness.seat->pushedToGuest[0], (ControlMessage::ClipboardText{.text = "guest", .changeCount = 99}));
}

TEST_F(RequestHandlersTest, TheMacsClipboardChangesReachTheClient) {
    harness.clipboard->onLocalText("copied", 3);
    time().runUntilIdle();
    const auto messages = fresh();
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
    core.queues.control->async([&core] {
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
