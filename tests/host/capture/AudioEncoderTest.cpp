#include "host/capture/AudioEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "platform/runtime/VirtualRuntime.h"
#include "support/ExternalTool.h"
#include "support/ScriptedAudioConverter.h"

namespace orvane {
namespace {

using test::ScriptedAudioConverter;
using test::ScriptedAudioConverterFactory;

// A capture's audio block: planar float stereo, as the capture stand-in delivers.
SampleBuffer stereoBlock(const std::vector<float>& left, const std::vector<float>& right) {
    return {.audioBuffers = std::make_shared<AudioBufferList>(AudioBufferList::planarFloat(48'000, {left, right}))};
}

SampleBuffer constantBlock(size_t frames, float value) {
    return stereoBlock(std::vector<float>(frames, value), std::vector<float>(frames, value));
}

int16_t sampleAt(const Bytes& data, size_t index) {
    int16_t value;
    std::memcpy(&value, data.data() + 2 * index, 2);
    return value;
}

class AudioEncoderTest : public ::testing::Test {
  protected:
    std::shared_ptr<AudioEncoder> makeEncoder(std::shared_ptr<AudioConverterFactory> factory) {
        auto encoder = AudioEncoder::create({runtime, std::move(factory)});
        encoder->setOnEncodedAudio([this](const AudioFramePacket& packet) { packets.push_back(packet); });
        return encoder;
    }

    VirtualRuntime runtime;
    std::vector<AudioFramePacket> packets;
};

TEST_F(AudioEncoderTest, Lpcm16ChunksFiveMillisecondsAndKeepsTheRest) {
    auto encoder = makeEncoder(std::make_shared<DefaultAudioConverterFactory>());
    encoder->configure(AudioCodecType::lpcm16);
    for (int i = 0; i < 4; ++i) encoder->ingest(constantBlock(1024, 0.25f));
    runtime.runUntilIdle();
    ASSERT_EQ(packets.size(), 17u);  // 8192 floats, 480 a packet
    EXPECT_EQ(encoder->debugState().stagedFloats, 32u);
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].header, (AudioPacketHeader{static_cast<uint32_t>(i + 1), 2, 2, 48, 5}));
        EXPECT_EQ(packets[i].data.size(), 960u);
    }
    EXPECT_EQ(sampleAt(packets[0].data, 0), 8192);  // 0.25 × 32767 = 8191.75
    EXPECT_FLOAT_EQ(encoder->statistics().lastObservedPeak, 0.25f);
    EXPECT_EQ(encoder->statistics().encodedPacketsTotal, 17u);
}

TEST_F(AudioEncoderTest, PcmSamplesAreSoftClippedAndRoundedAwayFromZero) {
    const struct {
        float in;
        int32_t scale;
        int32_t out;
    } cases[] = {{1.0f, 32'767, 32'611},   {-1.0f, 32'767, -32'611},    {0.5f, 32'767, 16'384},
                 {-0.5f, 32'767, -16'384}, {0.98f, 32'767, 32'112},     {4.0f, 32'767, 32'767},
                 {0.0f, 32'767, 0},        {1.0f, 8'388'607, 8'348'609}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(AudioEncoder::pcmSample(c.in, c.scale), c.out);
    }
}

TEST_F(AudioEncoderTest, BuffersBecomeInterleavedStereoFloats) {
    // Mono goes to both sides; data shorter than the frame count leaves silence behind it.
    auto mono = AudioBufferList::planarFloat(48'000, {{0.5f, -0.5f}});
    mono.sampleCount = 3;
    EXPECT_EQ(AudioEncoder::stereoFloats({.audioBuffers = std::make_shared<AudioBufferList>(mono)}),
              (std::vector<float>{0.5f, 0.5f, -0.5f, -0.5f, 0, 0}));

    // Interleaved 16-bit, three channels: the third is ignored.
    AudioBufferList shorts{.format = AudioStreamBasicDescription{.sampleRate = 48'000,
                                                                 .formatID = AudioFormatID::linearPCM,
                                                                 .formatFlags = AudioFormatFlags::isSignedInteger,
                                                                 .channelsPerFrame = 3,
                                                                 .bitsPerChannel = 16},
                           .sampleCount = 1};
    const int16_t frame[3] = {16'384, -32'768, 7};
    shorts.buffers.push_back(
        {3, Bytes(reinterpret_cast<const uint8_t*>(frame), reinterpret_cast<const uint8_t*>(frame) + 6)});
    EXPECT_EQ(AudioEncoder::stereoFloats({.audioBuffers = std::make_shared<AudioBufferList>(shorts)}),
              (std::vector<float>{0.5f, -1.0f}));

    // Not linear PCM, 24-bit integers, no frames: nothing.
    auto other = shorts;
    other.format->bitsPerChannel = 24;
    EXPECT_FALSE(AudioEncoder::stereoFloats({.audioBuffers = std::make_shared<AudioBufferList>(other)}));
    other = shorts;
    other.format->formatID = AudioFormatID::mpeg4AAC_ELD;
    EXPECT_FALSE(AudioEncoder::stereoFloats({.audioBuffers = std::make_shared<AudioBufferList>(other)}));
    other = shorts;
    other.sampleCount = 0;
    EXPECT_FALSE(AudioEncoder::stereoFloats({.audioBuffers = std::make_shared<AudioBufferList>(other)}));
    EXPECT_FALSE(AudioEncoder::stereoFloats({}));
}

TEST_F(AudioEncoderTest, NonFiniteSamplesComeOutAsSilence) {
    auto encoder = makeEncoder(std::make_shared<DefaultAudioConverterFactory>());
    encoder->configure(AudioCodecType::lpcm16);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> left(240, nan), right(240, -inf);
    encoder->ingest(stereoBlock(left, right));
    runtime.runUntilIdle();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].data, Bytes(960, 0));
    EXPECT_EQ(encoder->statistics().lastObservedPeak, 0.0f);
}

TEST_F(AudioEncoderTest, TheDefaultConverterTurnsAacEldIntoLpcm16) {
    auto encoder = makeEncoder(std::make_shared<DefaultAudioConverterFactory>());
    encoder->configure(AudioCodecType::aacELD);
    EXPECT_EQ(encoder->effectiveCodec(), AudioCodecType::lpcm16);
    EXPECT_EQ(encoder->debugState().requestedCodec, AudioCodecType::aacELD);
    encoder->ingest(constantBlock(240, 0.1f));
    runtime.runUntilIdle();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].header.codecRaw, 2);
}

TEST_F(AudioEncoderTest, AacEldPacketsLeadWithTheCookie) {
    auto factory = std::make_shared<ScriptedAudioConverterFactory>(
        ScriptedAudioConverter::Script{.cookie = {0x11, 0x22, 0x33}, .packetBytes = 40});
    auto encoder = makeEncoder(factory);
    encoder->configure(AudioCodecType::aacELD);
    ASSERT_EQ(encoder->effectiveCodec(), AudioCodecType::aacELD);
    EXPECT_EQ(factory->record->encodeBitRate, 128'000u);
    EXPECT_EQ(factory->record->input.formatFlags, 9u);
    EXPECT_EQ(factory->record->output.framesPerPacket, 480u);
    encoder->ingest(constantBlock(960, 0.3f));  // two 10 ms chunks
    runtime.runUntilIdle();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].header, (AudioPacketHeader{1, 1, 2, 48, 10}));
    Bytes expected = {0x00, 0x03, 0x11, 0x22, 0x33};
    expected.insert(expected.end(), 40, 1);
    EXPECT_EQ(packets[0].data, expected);
    EXPECT_EQ(packets[1].header.frameSeq, 2u);
    ASSERT_EQ(factory->record->inputs.size(), 2u);
    EXPECT_EQ(factory->record->inputs[0], std::vector<float>(960, 0.3f));
}

TEST_F(AudioEncoderTest, ACookieOverOneHundredTwentyEightBytesIsNotSent) {
    auto factory = std::make_shared<ScriptedAudioConverterFactory>(
        ScriptedAudioConverter::Script{.cookie = Bytes(200, 7), .packetBytes = 10});
    auto encoder = makeEncoder(factory);
    encoder->configure(AudioCodecType::aacELD);
    encoder->ingest(constantBlock(480, 0.3f));
    runtime.runUntilIdle();
    ASSERT_EQ(packets.size(), 1u);
    Bytes expected = {0x00, 0x00};
    expected.insert(expected.end(), 10, 1);
    EXPECT_EQ(packets[0].data, expected);
}

TEST_F(AudioEncoderTest, SilenceBeyondTwentyFiveChunksCostsNoPackets) {
    auto factory = std::make_shared<ScriptedAudioConverterFactory>();
    auto encoder = makeEncoder(factory);
    encoder->configure(AudioCodecType::aacELD);
    encoder->ingest(constantBlock(480 * 30, 0.0001f));  // 30 silent chunks, over several ingests
    runtime.runUntilIdle();
    // More than 80 ms arrived at once: only the newest 8 chunks were staged.
    EXPECT_EQ(packets.size(), 8u);
    packets.clear();
    encoder->configure(AudioCodecType::aacELD);
    for (int i = 0; i < 30; ++i) encoder->ingest(constantBlock(480, 0.0001f));
    runtime.runUntilIdle();
    EXPECT_EQ(packets.size(), 25u);
    encoder->ingest(constantBlock(480, 0.00015f));  // loud enough: sent, and the count starts over
    runtime.runUntilIdle();
    EXPECT_EQ(packets.size(), 26u);
    EXPECT_EQ(encoder->debugState().consecutiveSilentChunks, 0);
}

TEST_F(AudioEncoderTest, AFailingEncodeReChunksTheStagingAsLpcm16) {
    auto factory = std::make_shared<ScriptedAudioConverterFactory>(ScriptedAudioConverter::Script{.failAtCall = 3});
    auto encoder = makeEncoder(factory);
    encoder->configure(AudioCodecType::aacELD);
    std::vector<float> ramp(1440);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 4096.0f;
    encoder->ingest(stereoBlock(ramp, ramp));  // three 960-float chunks
    runtime.runUntilIdle();
    EXPECT_EQ(encoder->effectiveCodec(), AudioCodecType::lpcm16);
    ASSERT_EQ(packets.size(), 4u);  // two AAC packets, then the third chunk as two LPCM packets
    EXPECT_EQ(packets[1].header.codecRaw, 1);
    EXPECT_EQ(packets[2].header, (AudioPacketHeader{3, 2, 2, 48, 5}));
    EXPECT_EQ(packets[3].header.frameSeq, 4u);
    // The third chunk starts at frame 960 of the ramp.
    EXPECT_EQ(sampleAt(packets[2].data, 0), AudioEncoder::pcmSample(960.0f / 4096.0f, 32'767));
    EXPECT_FALSE(encoder->debugState().hasConverter);
}

TEST_F(AudioEncoderTest, ZeroPacketsFromTheConverterAlsoFallBack) {
    auto factory =
        std::make_shared<ScriptedAudioConverterFactory>(ScriptedAudioConverter::Script{.zeroPacketsAtCall = 1});
    auto encoder = makeEncoder(factory);
    encoder->configure(AudioCodecType::aacELD);
    encoder->ingest(constantBlock(480, 0.2f));
    runtime.runUntilIdle();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].header.codecRaw, 2);
    EXPECT_EQ(encoder->effectiveCodec(), AudioCodecType::lpcm16);
}

TEST_F(AudioEncoderTest, ResetWhileAacEldIsActiveLeadsToLpcm16) {
    auto factory = std::make_shared<ScriptedAudioConverterFactory>();
    auto encoder = makeEncoder(factory);
    encoder->configure(AudioCodecType::aacELD);
    encoder->ingest(constantBlock(480, 0.2f));
    runtime.runUntilIdle();
    encoder->reset();
    EXPECT_EQ(encoder->effectiveCodec(), AudioCodecType::aacELD);
    encoder->ingest(constantBlock(240, 0.2f));
    runtime.runUntilIdle();
    EXPECT_EQ(encoder->effectiveCodec(), AudioCodecType::lpcm16);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].header, (AudioPacketHeader{1, 2, 2, 48, 5}));  // the sequence restarted
}

TEST_F(AudioEncoderTest, Lpcm24WritesThreeByteSamplesAndLogsTheFirstSignalOnce) {
    SystemLog::ScopedCapture log;
    auto encoder = makeEncoder(std::make_shared<DefaultAudioConverterFactory>());
    encoder->configure(AudioCodecType::lpcm24);
    encoder->ingest(constantBlock(192, 0.001f));  // below the signal threshold
    encoder->ingest(constantBlock(384, -0.5f));
    runtime.runUntilIdle();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1].header, (AudioPacketHeader{2, 3, 2, 48, 4}));
    ASSERT_EQ(packets[1].data.size(), 1152u);
    // −0.5 × 8388607 = −4194303.5 → −4194304 = 0xC00000.
    EXPECT_EQ(Bytes(packets[1].data.begin(), packets[1].data.begin() + 3), (Bytes{0x00, 0x00, 0xC0}));
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (SystemLog::Entry{"com.vardel.orvane.mac", "AudioEncoder", SystemLogLevel::defaultLevel,
                                            "LPCM24 active audio captured: peak=0.5000 seq=1"}));
}

TEST_F(AudioEncoderTest, NoneDropsCapturedAudio) {
    auto encoder = makeEncoder(std::make_shared<DefaultAudioConverterFactory>());
    encoder->configure(AudioCodecType::none);
    encoder->ingest(constantBlock(960, 0.5f));
    runtime.runUntilIdle();
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(encoder->debugState().stagedFloats, 0u);
}

// An independent reader: ffmpeg takes the packets as raw s16le stereo at
// 48 kHz and must find the 1 kHz tone in them.
TEST_F(AudioEncoderTest, FfmpegReadsTheLpcm16StreamBackAsTheTone) {
    if (!test::toolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg (Debian package ffmpeg) is not installed";
    test::TempDir folder;
    ASSERT_TRUE(folder.ok());
    auto encoder = makeEncoder(std::make_shared<DefaultAudioConverterFactory>());
    encoder->configure(AudioCodecType::lpcm16);
    std::vector<float> tone(480);
    for (int block = 0; block < 50; ++block) {  // 0.5 s
        for (size_t i = 0; i < tone.size(); ++i) {
            const double t = static_cast<double>(block * 480 + static_cast<int>(i)) / 48'000;
            tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1'000 * t));
        }
        encoder->ingest(stereoBlock(tone, tone));
        runtime.runUntilIdle();
    }
    Bytes stream;
    for (const auto& packet : packets) stream.insert(stream.end(), packet.data.begin(), packet.data.end());
    test::writeFileBytes(folder / "tone.raw", stream);
    const auto status =
        test::runTool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                       (folder / "tone.raw").string(), "-f", "f32le", (folder / "tone.f32").string()});
    ASSERT_EQ(status, 0);
    const Bytes decoded = test::readFileBytes(folder / "tone.f32");
    const size_t count = decoded.size() / 8;  // stereo frames; the left channel is read
    ASSERT_EQ(count, 24'000u);
    int crossings = 0;
    float previous = 0, peak = 0;
    for (size_t i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, decoded.data() + 8 * i, 4);
        if (i > 0 && (previous < 0) != (value < 0)) ++crossings;
        previous = value;
        peak = std::max(peak, std::fabs(value));
    }
    EXPECT_NEAR(crossings, 1'000, 2);  // two a period, 500 periods
    EXPECT_NEAR(peak, 0.5f, 0.01f);
}

}  // namespace
}  // namespace orvane
