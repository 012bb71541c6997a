// Staging an app onto the streamed virtual display end to end: the real host
// server, sessions and app catalog over the simulated desktop, and a phone
// that streams the display and decodes what it shows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/LoopbackHost.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::e2e {
namespace staging_e2e_test {
namespace {

constexpr auto streamWait = 60s;
constexpr uint32_t notesWindow = 205;  // "Shopping", #FDCB6E, in the default scene
const Rect notesHome{200, 120, 700, 600};

std::string text(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls until `done` holds, at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class StagingE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
        host = std::make_unique<LoopbackHost>(LoopbackHost::Options{.makers = LoopbackHost::liveStreamMakers,
                                                                    .appCatalogFolder = folder.path() / "data"});
        ASSERT_TRUE(host->started()) << host->failure();
    }
    void TearDown() override { host.reset(); }

    std::filesystem::path dataFile(const char* name) const { return folder.path() / "data" / name; }

    testing::TemporaryFolder folder;
    std::unique_ptr<LoopbackHost> host;
};

TEST_F(StagingE2ETest, AnAppFillsTheStreamedStageAndGoesBackWhenTheStreamStops) {
    auto media = TestMediaClient::open();
    ASSERT_TRUE(media);
    auto options = iPhone();
    options.clientUDPPort = media->port();
    auto connected = host->connect(options);
    ASSERT_TRUE(connected) << connected.error();
    auto& phone = *connected;
    ASSERT_TRUE(phone.sendHello(host->nowMs()));
    auto welcome = phone.receiveCase<ControlMessage::Welcome>(wait);
    ASSERT_TRUE(welcome && phone.sessionCrypto());
    ASSERT_TRUE(media->registerWith(host->mediaPort(), *phone.sessionCrypto(), wait));
    // The session's first app list draws every app's icon on the main queue,
    // which a loaded machine makes take seconds; the staging below hops to
    // the same queue with a deadline of its own. As a phone would, this one
    // has the list before it asks for an app.
    ASSERT_TRUE(phone.receiveCase<ControlMessage::AppCatalog>(streamWait));

    StreamConfig config = welcome->negotiatedConfig;
    config.mode = CaptureMode::virtualDisplay;
    config.codec = VideoCodecType::h264High;
    config.width = 1280;
    config.height = 800;
    config.scaleFactor = 1;
    config.fps = 30;
    config.displayID.reset();
    ASSERT_TRUE(phone.send(ControlMessage::StartStream{.config = config}));
    const auto displays = phone.receiveCase<ControlMessage::DisplayList>(streamWait);
    ASSERT_TRUE(displays);
    std::optional<uint32_t> stageDisplay;
    for (const auto& display : displays->displays) {
        if (display.isVirtual) stageDisplay = display.displayID;
    }
    ASSERT_TRUE(stageDisplay);
    ASSERT_TRUE(phone.receiveCase<ControlMessage::HostStats>(streamWait));
    // A loaded machine can make the staging slower than the 12 s a silent
    // phone is given: the phone keeps beating throughout.
    ASSERT_TRUE(phone.keepAlive());
    const auto bounds = host->desktop.windowServer->displayBounds(*stageDisplay);
    ASSERT_TRUE(bounds);

    // As an appStage request will: the app onto the streamed display's stage.
    std::promise<FocusAppResult> focused;
    host->appCatalog->focusOrLaunchApp({.bundleID = "com.apple.Notes", .targetBounds = toDisplayRect(*bounds)},
                                       [&](FocusAppResult result) { focused.set_value(result); });
    auto future = focused.get_future();
    for (int second = 0; second < 20 && future.wait_for(1s) != std::future_status::ready; ++second) {
        ASSERT_TRUE(phone.keepAlive());
    }
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    const auto result = future.get();
    EXPECT_TRUE(result.placedOnTargetDisplay);
    EXPECT_EQ(result.windowID, notesWindow);
    const Rect stage{bounds->x, bounds->y + 30, bounds->width, bounds->height - 30};
    EXPECT_EQ(host->desktop.model->window(notesWindow)->bounds, stage);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dataFile("staged_windows.json")); }));
    EXPECT_NE(text(dataFile("staged_windows.json")).find("205"), std::string::npos);

    ASSERT_TRUE(phone.keepAlive());
    // A picture captured after the staging. Frames captured before it may
    // still be on their way (a loaded machine encodes and sends late), so
    // the phone reads on until the stream's last frame is younger than the
    // staging and decodes from a fresh keyframe on; it keeps beating and
    // asking for the keyframe while it waits.
    const uint32_t stagedAtUs = captureClockNowUs();
    const auto askForKeyframe = [&] { return phone.send(ControlMessage::RequestKeyframe{.reason = "test"}); };
    ASSERT_TRUE(askForKeyframe());
    const auto received = media->receiveUntil(
        *phone.sessionCrypto(),
        [&](const TestMediaClient::Received& sofar) { return decodableSince(sofar.frames, stagedAtUs).has_value(); },
        streamWait, [&] { (void)(phone.keepAlive() && askForKeyframe()); });
    const auto fromKey = decodableSince(received.frames, stagedAtUs);
    ASSERT_TRUE(fromKey) << received.frames.size() << " frames, none decodable after the staging";
    const auto stream = writeStreamFile(*fromKey, folder.path());
    ASSERT_TRUE(stream);
    const int width = static_cast<int>(bounds->width), height = static_cast<int>(bounds->height);
    const auto picture = lastDecodedPicture(*stream, width, height);
    ASSERT_FALSE(picture.empty());
    const size_t centre =
        (static_cast<size_t>(30 + (height - 30) / 2) * static_cast<size_t>(width) + static_cast<size_t>(width / 2)) * 3;
    EXPECT_NEAR(picture[centre], 0xFD, 8);
    EXPECT_NEAR(picture[centre + 1], 0xCB, 8);
    EXPECT_NEAR(picture[centre + 2], 0x6E, 8);

    ASSERT_TRUE(phone.keepAlive());
    ASSERT_TRUE(phone.send(ControlMessage::StopStream{}));
    // The stream's teardown waits for the capture to stop, which a busy
    // machine makes slow.
    EXPECT_TRUE(eventually([&] { return host->desktop.model->window(notesWindow)->bounds == notesHome; }, streamWait));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(dataFile("staged_windows.json")); }, streamWait));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dataFile("last-workspace.json")); }, streamWait));
    EXPECT_NE(text(dataFile("last-workspace.json")).find("205"), std::string::npos);
}

}  // namespace
}  // namespace staging_e2e_test
}  // namespace orvane::e2e
