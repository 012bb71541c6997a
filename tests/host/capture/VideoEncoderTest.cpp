#include "host/capture/VideoEncoder.h"

#include <gtest/gtest.h>

#include "platform/runtime/VirtualRuntime.h"
#include "support/TestFrames.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::rampFrame;

std::vector<ProfileLevel> allHardware() { return {allProfileLevels.begin(), allProfileLevels.end()}; }

class VideoEncoderTest : public ::testing::Test {
  protected:
    void makeEncoder(std::vector<ProfileLevel> hardware = allHardware()) {
        compression = std::make_shared<VideoCompression>(runtime, VideoCompression::Options{std::move(hardware)});
        encoder = VideoEncoder::create({runtime, std::make_shared<CompressionSessionFactory>(compression)});
        encoder->setOnEncodedFrame([this](const EncodedVideoFrame& frame) { frames.push_back(frame); });
    }

    void configure(VideoCodecType codec = VideoCodecType::h264High, int64_t width = 320, int64_t height = 240) {
        auto configured = encoder->configure({.width = width,
                                              .height = height,
                                              .framesPerSecond = 60,
                                              .codec = codec,
                                              .targetBitrateKbps = 35'000,
                                              .maxBitrateKbps = 80'000,
                                              .peakBurstMultiplier = 1.35});
        ASSERT_TRUE(configured.has_value()) << message(configured.error());
    }

    void encode(uint32_t timestampUs, int width = 320, int height = 240, PixelFormat format = PixelFormat::yuv420v8) {
        encoder->encode(rampFrame(format, width, height, static_cast<int>(timestampUs)), timestampUs);
    }

    std::vector<uint32_t> timestamps() const {
        std::vector<uint32_t> out;
        for (const auto& frame : frames) out.push_back(frame.timestampUs);
        return out;
    }

    CompressionHooks& hooks() { return compression->hooks(); }

    VirtualRuntime runtime;
    std::shared_ptr<VideoCompression> compression;
    std::shared_ptr<VideoEncoder> encoder;
    std::vector<EncodedVideoFrame> frames;
};

TEST_F(VideoEncoderTest, FirstFrameIsAnIdrWithParameterSetsAndTheSessionsFields) {
    makeEncoder();
    configure(VideoCodecType::h264High);
    encode(1'000);
    encode(2'000);
    runtime.runUntilIdle();
    ASSERT_EQ(frames.size(), 2u);
    const auto& first = frames[0];
    EXPECT_EQ(first.frameID, 1u);
    EXPECT_EQ(first.timestampUs, 1'000u);
    EXPECT_EQ(first.codec, VideoCodecType::h264High);
    EXPECT_TRUE(first.isKeyframe);
    EXPECT_TRUE(first.hasParameterSets);
    EXPECT_EQ(first.colorSpace, 0);
    EXPECT_EQ(first.width, 320);
    EXPECT_EQ(first.height, 240);
    EXPECT_GE(first.encodeMs, 0.05);
    ASSERT_GE(first.annexBData.size(), 5u);
    EXPECT_EQ(Bytes(first.annexBData.begin(), first.annexBData.begin() + 5), (Bytes{0, 0, 0, 1, 0x67}));  // SPS first
    EXPECT_EQ(frames[1].frameID, 2u);
    EXPECT_FALSE(frames[1].isKeyframe);
    EXPECT_FALSE(frames[1].hasParameterSets);
    EXPECT_NEAR(encoder->currentEncodeMs(), 0.05, 1e-9);  // no time passes on the virtual clock
}

TEST_F(VideoEncoderTest, FourTwoTwoOutsideTheHardwareSetFallsBackToMain10) {
    makeEncoder({ProfileLevel::h264HighAutoLevel, ProfileLevel::hevcMainAutoLevel, ProfileLevel::hevcMain10AutoLevel});
    configure(VideoCodecType::hevcMain42210);
    EXPECT_EQ(encoder->activeCodec(), VideoCodecType::hevcMain10);
    EXPECT_EQ(encoder->debugState().colorSpaceCode, 1);
    encode(5, 320, 240, PixelFormat::yuv422v10);  // the capture still delivers 4:2:2
    runtime.runUntilIdle();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].codec, VideoCodecType::hevcMain10);
    EXPECT_EQ(frames[0].colorSpace, 1);
    EXPECT_TRUE(frames[0].hasParameterSets);

    // Asking again for 4:2:2 at the same size re-creates, since the configured codec differs.
    const auto generation = encoder->debugState().sessionGeneration;
    configure(VideoCodecType::hevcMain42210);
    EXPECT_EQ(encoder->debugState().sessionGeneration, generation + 1);
    EXPECT_EQ(encoder->activeCodec(), VideoCodecType::hevcMain10);

    // Without hardware every session is a software one, which takes every profile.
    makeEncoder({});
    configure(VideoCodecType::hevcMain42210);
    EXPECT_EQ(encoder->activeCodec(), VideoCodecType::hevcMain42210);
}

TEST_F(VideoEncoderTest, ConfigureClampsAndKeepsTheSessionWhenItCan) {
    makeEncoder();
    ASSERT_TRUE(encoder
                    ->configure({.width = 101,
                                 .height = 99,
                                 .framesPerSecond = 500,
                                 .codec = VideoCodecType::h264High,
                                 .targetBitrateKbps = 10,
                                 .maxBitrateKbps = 900'000,
                                 .peakBurstMultiplier = 7})
                    .has_value());
    auto state = encoder->debugState();
    EXPECT_EQ(state.configuredWidth, 320);
    EXPECT_EQ(state.configuredHeight, 240);
    EXPECT_EQ(state.configuredFPS, 120);
    EXPECT_EQ(encoder->currentBitrateKbps(), 1'000);
    EXPECT_EQ(state.configuredMaxBitrateKbps, 500'000);
    EXPECT_EQ(state.configuredPeakBurstMultiplier, 2.0);

    configure(VideoCodecType::h264High);
    const auto generation = encoder->debugState().sessionGeneration;
    const int created = hooks().sessionsCreated();
    configure(VideoCodecType::h264High);  // the same values
    ASSERT_TRUE(encoder->configure({320, 240, 60, VideoCodecType::h264High, 35'000, 80'000, 1.355}).has_value());
    EXPECT_EQ(encoder->debugState().configuredPeakBurstMultiplier, 1.35);  // under 0.01: nothing changes
    ASSERT_TRUE(encoder->configure({320, 240, 60, VideoCodecType::h264High, 20'000, 80'000, 1.2}).has_value());
    EXPECT_EQ(encoder->debugState().sessionGeneration, generation);  // the rate changed in place
    EXPECT_EQ(hooks().sessionsCreated(), created);
    EXPECT_EQ(encoder->currentBitrateKbps(), 20'000);
    auto live = compression->liveSessions();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->property(CompressionPropertyKey::averageBitRate), CompressionPropertyValue{int64_t{20'000'000}});
    configure(VideoCodecType::h264High, 640, 480);
    EXPECT_EQ(encoder->debugState().sessionGeneration, generation + 1);
}

TEST_F(VideoEncoderTest, AdmissionParksTheNewestFrameBeyondThree) {
    makeEncoder();
    configure();
    hooks().setOutputsHeld(true);
    for (uint32_t ts = 1; ts <= 3; ++ts) encode(ts);
    runtime.runUntilIdle();
    auto state = encoder->debugState();
    EXPECT_EQ(state.inFlightFrames, 3);
    EXPECT_EQ(state.queuedFrames, 0);
    encode(4);  // parked
    EXPECT_EQ(encoder->droppedFrames(), 1);
    encode(5);  // replaces the fourth
    EXPECT_EQ(encoder->droppedFrames(), 2);
    EXPECT_TRUE(encoder->debugState().hasPendingTailFrame);
    hooks().setOutputsHeld(false);
    runtime.runUntilIdle();
    EXPECT_EQ(timestamps(), (std::vector<uint32_t>{1, 2, 3, 5}));
    EXPECT_EQ(frames.back().frameID, 4u);
    EXPECT_EQ(encoder->droppedFrames(), 2);
    EXPECT_EQ(encoder->debugState().inFlightFrames, 0);
}

TEST_F(VideoEncoderTest, FramesAreWantedWhileASlotIsFree) {
    makeEncoder();
    configure();
    hooks().setOutputsHeld(true);
    for (uint32_t ts = 1; ts <= 3; ++ts) {
        EXPECT_TRUE(encoder->wantsFrame());
        encode(ts);
    }
    EXPECT_FALSE(encoder->wantsFrame());  // queued frames count as taken
    runtime.runUntilIdle();
    EXPECT_FALSE(encoder->wantsFrame());
    hooks().setOutputsHeld(false);
    runtime.runUntilIdle();
    EXPECT_TRUE(encoder->wantsFrame());
    EXPECT_EQ(timestamps(), (std::vector<uint32_t>{1, 2, 3}));

    hooks().setOutputsHeld(true);
    for (uint32_t ts = 4; ts <= 6; ++ts) encode(ts);
    runtime.runUntilIdle();
    EXPECT_FALSE(encoder->wantsFrame());
    encoder->invalidate();
    EXPECT_TRUE(encoder->wantsFrame());  // not accepting: nothing upstream waits on it
}

TEST_F(VideoEncoderTest, FramesUnderSixtyFourPixelsChangeNothing) {
    makeEncoder();
    configure();
    const auto before = encoder->debugState();
    encode(1, 63, 1080);
    encode(2, 1080, 63);
    runtime.runUntilIdle();
    const auto after = encoder->debugState();
    EXPECT_EQ(after.sessionGeneration, before.sessionGeneration);
    EXPECT_EQ(after.queuedFrames + after.inFlightFrames, 0);
    EXPECT_EQ(encoder->droppedFrames(), 0);
    EXPECT_TRUE(frames.empty());
}

TEST_F(VideoEncoderTest, OutputsOfAnEndedGenerationAreDroppedUncounted) {
    makeEncoder();
    configure();
    hooks().setOutputsHeld(true);
    encode(1);
    runtime.runUntilIdle();
    encoder->invalidate();
    hooks().setOutputsHeld(false);
    runtime.runUntilIdle();
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(encoder->droppedFrames(), 0);
    encode(2);  // not accepting until the next configure
    runtime.runUntilIdle();
    EXPECT_TRUE(frames.empty());

    configure();
    hooks().setOutputsHeld(true);
    encode(3);
    runtime.runUntilIdle();
    encode(4, 640, 480);  // a new size: a new session, a new generation
    runtime.runUntilIdle();
    hooks().setOutputsHeld(false);
    runtime.runUntilIdle();
    EXPECT_EQ(timestamps(), (std::vector<uint32_t>{4}));
    EXPECT_EQ(frames[0].width, 640);
    EXPECT_TRUE(frames[0].isKeyframe);
    EXPECT_EQ(encoder->droppedFrames(), 0);
}

TEST_F(VideoEncoderTest, TwoReencodesWithin120MillisecondsGiveOne) {
    makeEncoder();
    configure();
    encode(1);
    runtime.runUntilIdle();
    ASSERT_EQ(frames.size(), 1u);
    runtime.advance(100ms);
    encoder->reencodeLastFrameAsKeyframe();
    runtime.runUntilIdle();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[1].isKeyframe);
    EXPECT_TRUE(frames[1].hasParameterSets);
    EXPECT_EQ(frames[1].timestampUs, static_cast<uint32_t>(runtime.clock().monotonicNs() / 1000));
    runtime.advance(100ms);
    encoder->reencodeLastFrameAsKeyframe();
    runtime.runUntilIdle();
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_TRUE(encoder->debugState().pendingForceKeyframe);  // the next captured frame is the IDR
    encode(9);
    runtime.runUntilIdle();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[2].isKeyframe);
}

TEST_F(VideoEncoderTest, AReencodeOwedWhileBusyRunsOnceIdle) {
    makeEncoder();
    configure();
    encode(1);
    runtime.runUntilIdle();
    hooks().setOutputsHeld(true);
    encode(2);
    runtime.runUntilIdle();
    encoder->reencodeLastFrameAsKeyframe();  // frame 2 is in flight: owed
    EXPECT_TRUE(encoder->debugState().pendingRecoveryIDRReencode);
    hooks().setOutputsHeld(false);
    runtime.runUntilIdle();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(frames[1].isKeyframe);
    EXPECT_TRUE(frames[2].isKeyframe);
    EXPECT_FALSE(encoder->debugState().pendingRecoveryIDRReencode);
}

TEST_F(VideoEncoderTest, BitrateChangesApplyInPlaceAndSmallOnesAreIgnored) {
    makeEncoder();
    configure();
    encode(1);
    runtime.runUntilIdle();
    const auto generation = encoder->debugState().sessionGeneration;
    const int opened = hooks().encodersOpened();
    encoder->updateBitrate(35'800);  // 800 < 35000 / 40
    EXPECT_EQ(encoder->currentBitrateKbps(), 35'000);
    encoder->updateBitrate(36'000);
    EXPECT_EQ(encoder->currentBitrateKbps(), 36'000);
    runtime.runUntilIdle();
    auto live = compression->liveSessions();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->property(CompressionPropertyKey::averageBitRate), CompressionPropertyValue{int64_t{36'000'000}});
    EXPECT_EQ(live[0]->property(CompressionPropertyKey::dataRateLimits),
              CompressionPropertyValue{CompressionSessionFactory::dataRateLimits(36'000, 80'000, 1.35)});
    encode(2);
    runtime.runUntilIdle();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[1].isKeyframe);
    EXPECT_EQ(encoder->debugState().sessionGeneration, generation);
    EXPECT_EQ(hooks().encodersOpened(), opened);
    encoder->updateBitrate(1'200);
    EXPECT_EQ(encoder->currentBitrateKbps(), 1'200);
    encoder->updateBitrate(1'000);  // under 10,000 kbit/s a step under 250 is ignored
    EXPECT_EQ(encoder->currentBitrateKbps(), 1'200);
    encoder->updateBitrate(1'450);
    EXPECT_EQ(encoder->currentBitrateKbps(), 1'450);
}

TEST_F(VideoEncoderTest, FailedSubmissionsAndDroppedOutputsAreCounted) {
    makeEncoder();
    configure();
    hooks().failNextSubmission(-12911);
    encode(1);
    runtime.runUntilIdle();
    hooks().dropNextOutput();
    encode(2);
    runtime.runUntilIdle();
    EXPECT_EQ(encoder->droppedFrames(), 2);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(encoder->debugState().inFlightFrames, 0);
    encoder->forceKeyframe();
    encode(3);
    encode(4);
    runtime.runUntilIdle();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].frameID, 1u);  // dropped frames take no number
    EXPECT_TRUE(frames[0].isKeyframe);
    EXPECT_FALSE(frames[1].isKeyframe);
}

TEST_F(VideoEncoderTest, FramesBeforeConfigureMakeTheirOwnSession) {
    makeEncoder();
    encode(1, 200, 120, PixelFormat::yuv420v10);
    runtime.runUntilIdle();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].codec, VideoCodecType::hevcMain10);  // the default codec, at the frame's own size
    EXPECT_EQ(frames[0].width, 200);
    EXPECT_EQ(frames[0].height, 120);
}

}  // namespace
}  // namespace orvane
