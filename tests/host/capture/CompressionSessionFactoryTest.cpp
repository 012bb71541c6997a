#include "host/capture/CompressionSessionFactory.h"

#include <gtest/gtest.h>

#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using Key = CompressionPropertyKey;

TEST(DataRateRuleTest, GivesBytesPerWindowFromTargetMaximumAndBurst) {
    const struct {
        int64_t target, maximum;
        double burst;
        DataRateLimits limits;
    } cases[] = {
        {35'000, 80'000, 1.35, {945'000, 0.16}},  // the worked examples
        {6'000, 15'000, 1.15, {75'000, 0.12}},    // 103,499 before the clamp
        {2'000, 2'000, 1.25, {45'000, 0.16}},     // 40,000 raised
        {6'000, 15'000, 1.38, {165'599, 0.16}},   // 6000 × 1000 × 1.38 = 8,279,999.99…, truncated first
        {35'000, 80'000, 1.2, {75'000, 0.12}},    // 630,000 clamped down
        {35'000, 80'000, 1.21, {847'000, 0.16}},  // no upper bound on the long window
        {1'000, 1'000, 1.2, {24'000, 0.12}},      // 15,000 raised
        {1'000, 1'000, 1.21, {45'000, 0.16}},     // 20,000 raised
        {10'000, 5'000, 1.5, {200'000, 0.16}},    // the cap is the larger of target and maximum
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.target << "/" << c.maximum << "/" << c.burst);
        EXPECT_EQ(CompressionSessionFactory::dataRateLimits(c.target, c.maximum, c.burst), c.limits);
    }
}

TEST(VideoEncoderErrorTest, TextsAreExact) {
    EXPECT_EQ(message(VideoEncoderError::sessionCreationFailed(-12902)),
              "VTCompressionSessionCreate failed with OSStatus -12902.");
    EXPECT_EQ(message(VideoEncoderError::prepareFailed(-12911)),
              "VTCompressionSessionPrepareToEncodeFrames failed with OSStatus -12911.");
}

class CompressionSessionFactoryTest : public ::testing::Test {
  protected:
    std::shared_ptr<CompressionSessionFactory> factory(std::vector<ProfileLevel> hardware = {allProfileLevels.begin(),
                                                                                             allProfileLevels.end()}) {
        compression = std::make_shared<VideoCompression>(runtime, VideoCompression::Options{std::move(hardware)});
        return std::make_shared<CompressionSessionFactory>(compression);
    }

    VirtualRuntime runtime;
    std::shared_ptr<VideoCompression> compression;
};

TEST_F(CompressionSessionFactoryTest, AWidthBeyondThirtyTwoBitsFailsBeforeThePlatformIsAsked) {
    auto made = factory()->makeCompressionSession(
        {.width = int64_t{1} << 31, .height = 1080, .codec = VideoCodecType::h264High, .targetBitrateKbps = 8'000});
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(message(made.error()), "VTCompressionSessionCreate failed with OSStatus -12902.");
    EXPECT_EQ(compression->hooks().sessionsCreated(), 0);
    EXPECT_EQ(compression->hooks().encodersOpened(), 0);
}

TEST_F(CompressionSessionFactoryTest, SessionsGetTheLowLatencyPropertiesInOrder) {
    auto sessions = factory();
    const std::vector<Key> common = {Key::realTime,
                                     Key::allowFrameReordering,
                                     Key::allowOpenGOP,
                                     Key::prioritizeEncodingSpeedOverQuality,
                                     Key::maxFrameDelayCount,
                                     Key::expectedFrameRate,
                                     Key::maximumRealTimeFrameRate,
                                     Key::spatialAdaptiveQPLevel,
                                     Key::maxKeyFrameInterval,
                                     Key::maxKeyFrameIntervalDuration,
                                     Key::profileLevel};
    const std::vector<Key> tail = {Key::colorPrimaries, Key::transferFunction, Key::yCbCrMatrix, Key::averageBitRate,
                                   Key::dataRateLimits};
    for (const VideoCodecType codec : {VideoCodecType::h264High, VideoCodecType::hevcMain10}) {
        SCOPED_TRACE(displayName(codec));
        auto session = sessions->makeCompressionSession({.width = 320,
                                                         .height = 240,
                                                         .framesPerSecond = 120,
                                                         .codec = codec,
                                                         .targetBitrateKbps = 100,
                                                         .maxBitrateKbps = 900'000,
                                                         .peakBurstMultiplier = 1.35});
        ASSERT_TRUE(session.has_value());
        std::vector<Key> expected = common;
        if (codec == VideoCodecType::h264High) expected.push_back(Key::h264EntropyMode);  // CABAC for H.264 only
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ((*session)->propertiesSet(), expected);
        EXPECT_TRUE((*session)->usesHardware());
        EXPECT_EQ((*session)->property(Key::maxKeyFrameInterval), CompressionPropertyValue{int64_t{7'200}});
        EXPECT_EQ((*session)->property(Key::averageBitRate),
                  CompressionPropertyValue{int64_t{500'000}});  // 500 kbit/s floor
        EXPECT_EQ((*session)->property(Key::dataRateLimits),
                  CompressionPropertyValue{CompressionSessionFactory::dataRateLimits(500, 500'000, 1.35)});
        EXPECT_EQ((*session)->property(Key::colorPrimaries),
                  CompressionPropertyValue{codec == VideoCodecType::h264High ? ColorPrimaries::bt709
                                                                             : ColorPrimaries::displayP3});
        EXPECT_EQ((*session)->property(Key::transferFunction), CompressionPropertyValue{TransferFunction::sRGB});
    }
}

TEST_F(CompressionSessionFactoryTest, ARefusedFourTwoTwoProfileAndAFailedPrepareFailTheSession) {
    auto sessions = factory({ProfileLevel::hevcMain10AutoLevel, ProfileLevel::hevcMainAutoLevel});
    auto refused = sessions->makeCompressionSession(
        {.width = 320, .height = 240, .codec = VideoCodecType::hevcMain42210, .targetBitrateKbps = 8'000});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), VideoEncoderError::sessionCreationFailed(MediaStatus::propertyNotSupported));

    // No H.264 hardware: the second creation attempt, with hardware merely enabled, gives a software session.
    auto software = sessions->makeCompressionSession(
        {.width = 320, .height = 240, .codec = VideoCodecType::h264High, .targetBitrateKbps = 8'000});
    ASSERT_TRUE(software.has_value());
    EXPECT_FALSE((*software)->usesHardware());

    compression->hooks().failNextPrepare(-12911);
    auto unprepared = sessions->makeCompressionSession(
        {.width = 320, .height = 240, .codec = VideoCodecType::hevcMain, .targetBitrateKbps = 8'000});
    ASSERT_FALSE(unprepared.has_value());
    EXPECT_EQ(unprepared.error(), VideoEncoderError::prepareFailed(-12911));
}

TEST_F(CompressionSessionFactoryTest, TheProbeListsTheHardwareCodecsOnce) {
    const struct {
        const char* name;
        std::vector<ProfileLevel> hardware;
        std::vector<VideoCodecType> expected;
    } cases[] = {
        {"all four",
         {allProfileLevels.begin(), allProfileLevels.end()},
         {VideoCodecType::hevcMain42210, VideoCodecType::hevcMain10, VideoCodecType::hevcMain,
          VideoCodecType::h264High}},
        {"no 4:2:2",
         {ProfileLevel::h264HighAutoLevel, ProfileLevel::hevcMainAutoLevel, ProfileLevel::hevcMain10AutoLevel},
         {VideoCodecType::hevcMain10, VideoCodecType::hevcMain, VideoCodecType::h264High}},
        {"none", {}, {VideoCodecType::h264High}},
        {"HEVC Main only", {ProfileLevel::hevcMainAutoLevel}, {VideoCodecType::hevcMain}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sessions = factory(c.hardware);
        EXPECT_EQ(sessions->supportedHardwareCodecs(), c.expected);
        const int created = compression->hooks().sessionsCreated();
        EXPECT_EQ(sessions->supportedHardwareCodecs(), c.expected);
        EXPECT_EQ(compression->hooks().sessionsCreated(), created);  // cached
    }
}

}  // namespace
}  // namespace orvane
