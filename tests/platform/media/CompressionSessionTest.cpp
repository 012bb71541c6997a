#include "platform/media/CompressionSession.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/common/ByteOrder.h"
#include "platform/media/VideoCompression.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using Key = CompressionPropertyKey;

// A frame with a diagonal gradient that moves with `phase`.
std::shared_ptr<PixelBuffer> gradientFrame(PixelFormat format, int width, int height, int phase) {
    auto frame = std::make_shared<PixelBuffer>(format, width, height);
    const bool tenBit = format != PixelFormat::yuv420v8;
    for (size_t p = 0; p < 2; ++p) {
        const auto& plane = frame->plane(p);
        const int samplesPerRow = plane.width * (p == 0 ? 1 : 2);
        for (int y = 0; y < plane.height; ++y) {
            for (int x = 0; x < samplesPerRow; ++x) {
                const int value = p == 0 ? 16 + (x + y + phase) % 200 : 128 + (x % 2 == 0 ? 20 : -20);
                uint8_t* row = plane.data + static_cast<size_t>(y) * plane.bytesPerRow;
                if (tenBit) {
                    const auto word = static_cast<uint16_t>((value << 2) << 6);
                    std::memcpy(row + 2 * x, &word, 2);
                } else {
                    row[x] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    return frame;
}

struct Output {
    OSStatus status = 0;
    uint32_t flags = 0;
    std::shared_ptr<const CompressedSampleBuffer> sample;
};

class CompressionSessionTest : public ::testing::Test {
  protected:
    std::shared_ptr<CompressionSession> session(VideoCodecKind codec, int width = 128, int height = 96,
                                                EncoderSpecification specification = {}) {
        auto created = compression.createSession({width, height, codec, specification});
        EXPECT_TRUE(created.has_value());
        return created.value_or(nullptr);
    }

    CompressionSession::OutputHandler recorder() {
        return [this](OSStatus status, uint32_t flags, std::shared_ptr<const CompressedSampleBuffer> sample) {
            outputs.push_back({status, flags, std::move(sample)});
        };
    }

    VirtualRuntime runtime;
    VideoCompression compression{runtime};
    std::vector<Output> outputs;
};

// The NAL unit types behind the 4-byte length fields of a sample's data.
std::vector<int> nalTypes(const CompressedSampleBuffer& sample, bool h264) {
    std::vector<int> types;
    const Bytes& data = *sample.dataBuffer;
    for (size_t at = 0; at + 4 <= data.size();) {
        const uint32_t length = loadBigEndianUInt32(data.data() + at);
        EXPECT_LE(at + 4 + length, data.size());
        if (at + 4 + length > data.size()) break;
        const uint8_t header = data[at + 4];
        types.push_back(h264 ? header & 0x1F : (header >> 1) & 0x3F);
        at += 4 + length;
    }
    return types;
}

TEST_F(CompressionSessionTest, SizesAndHardwareDecideCreation) {
    const struct {
        int32_t width, height;
        OSStatus expected;
    } sizes[] = {{128, 96, 0}, {127, 96, -12902}, {8, 96, -12902}, {128, 16'386, -12902}, {-2, 96, -12902}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.width);
        auto created = compression.createSession({s.width, s.height, VideoCodecKind::h264});
        EXPECT_EQ(created ? 0 : created.error(), s.expected);
    }
    VideoCompression h264Only{runtime, {.hardwareProfiles = {ProfileLevel::h264HighAutoLevel}}};
    auto required = h264Only.createSession({128, 96, VideoCodecKind::hevc, {true, true}});
    ASSERT_FALSE(required.has_value());
    EXPECT_EQ(required.error(), MediaStatus::couldNotFindVideoEncoder);
    auto software =
        h264Only.createSession({128, 96, VideoCodecKind::hevc, {.enableHardwareAcceleratedVideoEncoder = true}});
    ASSERT_TRUE(software.has_value());
    EXPECT_FALSE((*software)->usesHardware());
    EXPECT_EQ((*software)->setProperty(Key::profileLevel, ProfileLevel::hevcMain42210AutoLevel), 0);
}

TEST_F(CompressionSessionTest, PropertiesAreCheckedByKeyAndFrozenByPrepare) {
    VideoCompression noFourTwoTwo{
        runtime, {.hardwareProfiles = {ProfileLevel::hevcMainAutoLevel, ProfileLevel::hevcMain10AutoLevel}}};
    auto hevc = *noFourTwoTwo.createSession({128, 96, VideoCodecKind::hevc, {true, true}});
    ASSERT_TRUE(hevc->usesHardware());
    EXPECT_EQ(hevc->setProperty(Key::profileLevel, ProfileLevel::hevcMain42210AutoLevel),
              MediaStatus::propertyNotSupported);
    EXPECT_EQ(hevc->setProperty(Key::profileLevel, ProfileLevel::h264HighAutoLevel), MediaStatus::propertyNotSupported);
    EXPECT_EQ(hevc->setProperty(Key::h264EntropyMode, H264EntropyMode::cabac), MediaStatus::propertyNotSupported);
    EXPECT_EQ(hevc->setProperty(Key::realTime, int64_t{1}), MediaStatus::invalidParameter);
    EXPECT_EQ(hevc->setProperty(Key::averageBitRate, int64_t{0}), MediaStatus::invalidParameter);
    EXPECT_EQ(hevc->setProperty(Key::dataRateLimits, DataRateLimits{1000, 0}), MediaStatus::invalidParameter);
    EXPECT_EQ(hevc->setProperty(Key::expectedFrameRate, 60.0), 0);
    EXPECT_EQ(hevc->setProperty(Key::profileLevel, ProfileLevel::hevcMain10AutoLevel), 0);
    EXPECT_EQ(hevc->prepareToEncodeFrames(), 0);
    EXPECT_EQ(compression.hooks().encodersOpened() + noFourTwoTwo.hooks().encodersOpened(), 1);
    EXPECT_EQ(hevc->setProperty(Key::profileLevel, ProfileLevel::hevcMainAutoLevel), MediaStatus::propertyReadOnly);
    EXPECT_EQ(hevc->setProperty(Key::averageBitRate, int64_t{2'000'000}), 0);
    EXPECT_EQ(hevc->setProperty(Key::dataRateLimits, DataRateLimits{30'000, 0.12}), 0);
    EXPECT_EQ(hevc->propertiesSet(),
              (std::vector<Key>{Key::expectedFrameRate, Key::profileLevel, Key::averageBitRate, Key::dataRateLimits}));
    hevc->invalidate();
    EXPECT_EQ(hevc->setProperty(Key::averageBitRate, int64_t{1'000'000}), MediaStatus::invalidSession);
}

// The shape a hardware session hands out: the first frame and forced ones
// are sync samples with the parameter sets in the format description; the
// others say NotSync; data holds length-prefixed NAL units only.
TEST_F(CompressionSessionTest, OutputsCarryLengthPrefixedUnitsAndParameterSetsApart) {
    const struct {
        VideoCodecKind codec;
        ProfileLevel profile;
        PixelFormat input;
        size_t parameterSets;
    } cases[] = {{VideoCodecKind::h264, ProfileLevel::h264HighAutoLevel, PixelFormat::yuv420v8, 2},
                 {VideoCodecKind::h264, ProfileLevel::h264HighAutoLevel, PixelFormat::yuv422v10, 2},
                 {VideoCodecKind::hevc, ProfileLevel::hevcMainAutoLevel, PixelFormat::yuv420v10, 3},
                 {VideoCodecKind::hevc, ProfileLevel::hevcMain10AutoLevel, PixelFormat::yuv420v10, 3},
                 {VideoCodecKind::hevc, ProfileLevel::hevcMain42210AutoLevel, PixelFormat::yuv420v8, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.profile));
        outputs.clear();
        auto s = session(c.codec);
        ASSERT_EQ(s->setProperty(Key::profileLevel, c.profile), 0);
        ASSERT_EQ(s->prepareToEncodeFrames(), 0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(s->encodeFrame(gradientFrame(c.input, 128, 96, i), MediaTime::make(i, 60), MediaTime::make(1, 60),
                                     {.forceKeyFrame = i == 2}, recorder()),
                      0);
        }
        EXPECT_TRUE(outputs.empty());  // never inside encodeFrame
        runtime.runUntilIdle();
        ASSERT_EQ(outputs.size(), 3u);
        const bool h264 = c.codec == VideoCodecKind::h264;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const auto& out = outputs[static_cast<size_t>(i)];
            ASSERT_EQ(out.status, 0);
            ASSERT_NE(out.sample, nullptr);
            const bool key = i != 1;
            ASSERT_TRUE(out.sample->attachments.has_value());
            EXPECT_EQ(out.sample->attachments->front().notSync.has_value(), !key);
            EXPECT_EQ(out.sample->presentationTime, MediaTime::make(i, 60));
            const auto& description = *out.sample->formatDescription;
            EXPECT_EQ(description.parameterSets().size(), c.parameterSets);
            EXPECT_EQ(description.nalUnitHeaderLength(), 4);
            EXPECT_EQ(
                (h264 ? description.h264ParameterSetAtIndex(0) : description.hevcParameterSetAtIndex(0)).has_value(),
                true);
            EXPECT_FALSE(
                (h264 ? description.hevcParameterSetAtIndex(0) : description.h264ParameterSetAtIndex(0)).has_value());
            for (int type : nalTypes(*out.sample, h264)) {
                EXPECT_TRUE(h264 ? type != 7 && type != 8 : type < 32 || type > 34) << type;
                if (key) {
                    EXPECT_TRUE(h264 ? type == 5 || type == 6 : (type >= 16 && type <= 21) || type == 39) << type;
                }
            }
        }
    }
}

TEST_F(CompressionSessionTest, HeldOutputsArriveInOrderWhenLetGo) {
    auto s = session(VideoCodecKind::h264);
    compression.hooks().setOutputsHeld(true);
    for (int i = 0; i < 3; ++i) {
        s->encodeFrame(gradientFrame(PixelFormat::yuv420v8, 128, 96, i), MediaTime::make(i, 60), {}, {}, recorder());
    }
    runtime.runUntilIdle();
    EXPECT_TRUE(outputs.empty());
    EXPECT_EQ(compression.hooks().heldOutputCount(), 3u);
    s->invalidate();  // outputs already made still arrive
    compression.hooks().setOutputsHeld(false);
    runtime.runUntilIdle();
    ASSERT_EQ(outputs.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(outputs[static_cast<size_t>(i)].sample->presentationTime, MediaTime::make(i, 60));
}

TEST_F(CompressionSessionTest, RefusedFramesAndHookedFailures) {
    auto s = session(VideoCodecKind::h264);
    const auto frame = gradientFrame(PixelFormat::yuv420v8, 128, 96, 0);
    EXPECT_EQ(s->encodeFrame(std::make_shared<PixelBuffer>(PixelFormat::bgra, 128, 96), {}, {}, {}, recorder()),
              MediaStatus::pixelTransferNotSupported);
    EXPECT_EQ(s->encodeFrame(gradientFrame(PixelFormat::yuv420v8, 126, 96, 0), {}, {}, {}, recorder()),
              MediaStatus::pixelTransferNotSupported);
    compression.hooks().failNextSubmission(-12911);
    EXPECT_EQ(s->encodeFrame(frame, {}, {}, {}, recorder()), -12911);
    compression.hooks().dropNextOutput();
    EXPECT_EQ(s->encodeFrame(frame, {}, {}, {}, recorder()), 0);
    runtime.runUntilIdle();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].flags & EncodeInfoFlags::frameDropped, EncodeInfoFlags::frameDropped);
    EXPECT_EQ(outputs[0].sample, nullptr);

    auto other = session(VideoCodecKind::hevc);
    compression.hooks().failNextPrepare(-12345);
    EXPECT_EQ(other->encodeFrame(frame, {}, {}, {}, recorder()), 0);
    runtime.runUntilIdle();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1].status, -12345);

    s->invalidate();
    EXPECT_EQ(s->encodeFrame(frame, {}, {}, {}, recorder()), MediaStatus::invalidSession);
}

TEST(EncoderRateTest, TheCapBecomesAMaximumRateAndABuffer) {
    EXPECT_EQ(encoderRate({.averageBitRate = 6'000'000, .dataRateLimits = DataRateLimits{75'000, 0.12}}),
              (EncoderRate{.averageKbps = 5'000, .maxKbps = 5'000, .bufferKbits = 600}));
    EXPECT_EQ(encoderRate({.averageBitRate = 35'000'000, .dataRateLimits = DataRateLimits{945'000, 0.16}}),
              (EncoderRate{.averageKbps = 35'000, .maxKbps = 47'250, .bufferKbits = 7'560}));
    EXPECT_EQ(encoderRate({.averageBitRate = 2'000'000}), (EncoderRate{.averageKbps = 2'000}));
    EXPECT_EQ(encoderRate({}), EncoderRate{});
}

}  // namespace
}  // namespace orvane
