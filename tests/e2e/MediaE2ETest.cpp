// The media half of the test client against the real host server on the
// loopback: it registers its media socket, asks for a stream, and the frames
// a scripted streaming side sends through the session's real send path come
// back whole and decodable, with the audio and cursor datagrams beside them.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/transport/support/EncodedTestStreams.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/LoopbackHost.h"
#include "tests/e2e/support/ScriptedStream.h"

namespace orvane::e2e {
namespace media_e2e_test {
namespace {

using namespace testing_media;

// What the phone waits for at most: 20 frames a frame period apart take
// 0.7 s, and over 5 s on a machine loaded with sanitized builds.
constexpr auto streamWait = 30s;

class MediaE2ETest : public LoopbackHostTest, public ::testing::WithParamInterface<StreamKind> {
  protected:
    void SetUp() override {
        if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
        std::string why;
        const auto stream = encodeTestStream(GetParam(), folder.path(), why);
        if (!stream) GTEST_SKIP() << why;
        const auto units = splitAccessUnits(*stream, GetParam().isH264);
        for (uint32_t k = 0; k < units.size(); ++k) {
            frames.push_back({.frameID = k + 1,
                              .timestampUs = k * 33'333,
                              .codec = GetParam().codec,
                              .isKeyframe = units[k].isKeyframe,
                              .hasParameterSets = units[k].hasParameterSets,
                              .annexBData = units[k].data});
        }
        LoopbackHostTest::SetUp();
    }

    SessionEngineMakers makers(LoopbackHost&) override {
        SessionEngineMakers makers;
        makers.streamController =
            [frames = frames](const std::shared_ptr<StreamSessionPort>& session) -> std::shared_ptr<StreamController> {
            return std::make_shared<ScriptedStream>(*session, frames);
        };
        return makers;
    }

    TempDir folder;
    std::vector<EncodedVideoFrame> frames;
};

TEST_P(MediaE2ETest, ARegisteredClientGetsWholeDecodableFramesWithAudioAndCursor) {
    auto media = TestMediaClient::open();
    ASSERT_TRUE(media);
    auto options = iPhone();
    options.clientUDPPort = media->port();
    auto phone = client(options);
    ASSERT_TRUE(phone.sendHello(nowMs()));
    const auto welcome = phone.receiveCase<ControlMessage::Welcome>(wait);
    ASSERT_TRUE(welcome);
    ASSERT_TRUE(phone.sessionCrypto());
    // The welcome names the configured media port; this server took an ephemeral one.
    ASSERT_TRUE(media->registerWith(host->mediaPort(), *phone.sessionCrypto(), wait));

    StreamConfig config = welcome->negotiatedConfig;
    config.codec = GetParam().codec;
    ASSERT_TRUE(phone.send(ControlMessage::StartStream{.config = config}));
    // Until the last frame is there with every audio datagram, not for a
    // count of frames: when the pacer's thread falls behind (a loaded
    // machine), a keyframe takes the place of the deltas still queued before
    // it, which then never leave.
    const auto received = media->receiveUntil(
        *phone.sessionCrypto(),
        [&](const TestMediaClient::Received& sofar) {
            return !sofar.frames.empty() && sofar.frames.back().data == frames.back().annexBData &&
                   sofar.audioDatagrams >= frames.size() && sofar.cursorDatagrams >= 1;
        },
        streamWait);
    ASSERT_FALSE(received.frames.empty());
    // Each frame whole and unchanged, in order; only deltas that a later
    // keyframe made useless may be missing.
    size_t next = 0;
    for (const auto& frame : received.frames) {
        const auto sent = std::find_if(frames.begin() + static_cast<std::ptrdiff_t>(next), frames.end(),
                                       [&](const EncodedVideoFrame& one) { return one.annexBData == frame.data; });
        ASSERT_NE(sent, frames.end()) << "a frame not sent, or out of order, after frame " << next;
        const auto index = static_cast<size_t>(sent - frames.begin());
        SCOPED_TRACE(index);
        if (index != next) {
            EXPECT_TRUE(sent->isKeyframe) << "frames " << next << " to " << index - 1 << " missing";
        }
        EXPECT_EQ(frame.isKeyframe, sent->isKeyframe);
        EXPECT_EQ(frame.codec, GetParam().codec);
        next = index + 1;
    }
    EXPECT_EQ(next, frames.size());
    EXPECT_EQ(received.audioDatagrams, frames.size());
    EXPECT_GE(received.cursorDatagrams, 1u) << "position-only cursor reports may coalesce";

    const auto probed = probeFrames(received.frames, folder.path());
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codecName, GetParam().isH264 ? "h264" : "hevc");
    EXPECT_EQ(probed->width, 480);
    EXPECT_EQ(probed->height, 272);
}

INSTANTIATE_TEST_SUITE_P(Codecs, MediaE2ETest, ::testing::ValuesIn(streamKinds),
                         [](const ::testing::TestParamInfo<StreamKind>& info) { return info.param.name; });

}  // namespace
}  // namespace media_e2e_test
}  // namespace orvane::e2e
