// The live streaming side end to end: the real host server on the loopback,
// sessions with the live stream controller over the simulated desktop, and a
// phone that asks for a stream and decodes what comes back.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/LoopbackHost.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::e2e {
namespace live_stream_e2e_test {
namespace {

// Encoding under the sanitizers on a busy machine is slow; every wait is
// still bounded.
constexpr auto streamWait = 60s;
constexpr size_t framesToDecode = 6;

class LiveStreamE2ETest : public LoopbackHostTest {
  protected:
    void SetUp() override {
        if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
        LoopbackHostTest::SetUp();
    }

    SessionEngineMakers makers(LoopbackHost& host) override { return LoopbackHost::liveStreamMakers(host); }

    // A phone welcomed and registered on the media path.
    struct Phone {
        TestClient control;
        TestMediaClient media;
        ControlMessage::Welcome welcome;
    };
    std::optional<Phone> connectPhone() {
        auto media = TestMediaClient::open();
        if (!media) return std::nullopt;
        auto options = iPhone();
        options.clientUDPPort = media->port();
        auto control = client(options);
        if (!control.sendHello(nowMs())) return std::nullopt;
        auto welcome = control.receiveCase<ControlMessage::Welcome>(wait);
        if (!welcome || !control.sessionCrypto()) return std::nullopt;
        if (!media->registerWith(host->mediaPort(), *control.sessionCrypto(), wait)) return std::nullopt;
        return Phone{std::move(control), std::move(*media), std::move(*welcome)};
    }

    // The first `count` frames, while the phone keeps beating and reads what
    // the host sends meanwhile, as a phone does: a streaming phone silent for
    // 12 s is taken for gone, and a loaded machine can take that long to
    // bring the stream up.
    static TestMediaClient::Received framesOf(Phone& phone, size_t count) {
        return phone.media.receiveUntil(
            *phone.control.sessionCrypto(), [&](const auto& sofar) { return sofar.frames.size() >= count; }, streamWait,
            [&] { (void)phone.control.keepAlive(); });
    }

    testing::TemporaryFolder folder;
};

TEST_F(LiveStreamE2ETest, APhysicalDisplayStreamReportsItselfAndDecodesAtTheCapturedSize) {
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    StreamConfig config = phone->welcome.negotiatedConfig;
    config.mode = CaptureMode::physicalDisplay;
    config.codec = VideoCodecType::h264High;
    config.displayID.reset();
    config.fps = 30;
    ASSERT_TRUE(phone->control.send(ControlMessage::StartStream{.config = config}));

    const auto stats = phone->control.receiveCase<ControlMessage::HostStats>(streamWait);
    ASSERT_TRUE(stats);
    EXPECT_GT(stats->activeWidth, 0);
    EXPECT_GT(stats->activeHeight, 0);
    EXPECT_TRUE(phone->control.receiveCase<ControlMessage::WindowList>(streamWait));

    const auto received = framesOf(*phone, framesToDecode);
    ASSERT_EQ(received.frames.size(), framesToDecode);
    EXPECT_TRUE(received.frames.front().isKeyframe);
    const auto probed = probeFrames(received.frames, folder.path());
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codecName, "h264");
    EXPECT_EQ(probed->width, stats->activeWidth);
    EXPECT_EQ(probed->height, stats->activeHeight);
}

TEST_F(LiveStreamE2ETest, AVirtualDisplayIsAnnouncedAwaitedAndStreamedInHevcAtItsPixelSize) {
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    StreamConfig config = phone->welcome.negotiatedConfig;
    config.mode = CaptureMode::virtualDisplay;
    config.codec = VideoCodecType::hevcMain;
    config.width = 2388;
    config.height = 1668;
    config.scaleFactor = 2;
    config.fps = 30;
    config.displayID.reset();
    ASSERT_TRUE(phone->control.send(ControlMessage::StartStream{.config = config}));

    const auto displays = phone->control.receiveCase<ControlMessage::DisplayList>(streamWait);
    ASSERT_TRUE(displays);
    const auto isStage = [](const DisplayInfo& display) {
        return display.isVirtual && display.width == 2388 && display.height == 1668 && display.scaleFactor == 2;
    };
    EXPECT_TRUE(std::ranges::any_of(displays->displays, isStage));
    const auto stats = phone->control.receiveCase<ControlMessage::HostStats>(streamWait);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->activeWidth, 2388);
    EXPECT_EQ(stats->activeHeight, 1668);

    const auto received = framesOf(*phone, framesToDecode);
    ASSERT_EQ(received.frames.size(), framesToDecode);
    const auto probed = probeFrames(received.frames, folder.path());
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codecName, "hevc");
    EXPECT_EQ(probed->width, 2388);
    EXPECT_EQ(probed->height, 1668);

    // The configuration that made the display, moved the capture onto it and
    // started the encoder worked on the stream's own record: it never took
    // the session's lock.
    if (SessionCore::countsStateLockAcquisitions) {
        const auto session = host->lastSession();
        ASSERT_TRUE(session);
        EXPECT_EQ(session->core().stateLockAcquisitionsFromStreamJobs(), 0u);
    }
}

}  // namespace
}  // namespace live_stream_e2e_test
}  // namespace orvane::e2e
