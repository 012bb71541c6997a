// Whole streams out of the video encoder, read back by ffprobe and ffmpeg:
// independent readers of the bitstreams, run in a private temporary folder.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "host/capture/VideoEncoder.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "support/CaptureTestBed.h"
#include "support/ExternalTool.h"
#include "support/TestFrames.h"

namespace orvane {
namespace video_encoder_stream_test {
namespace {

using namespace std::chrono_literals;

struct EncodedStream {
    std::vector<EncodedVideoFrame> frames;
    Bytes bytes;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// key=value lines of ffprobe's default writer without section wrappers.
std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> out;
    for (const auto& line : lines(text)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) out[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return out;
}

// Hands every captured frame to a callback on the capture's queue.
struct FrameSink : CaptureStreamOutput {
    std::function<void(const SampleBuffer&)> onFrame;
    void didOutputSampleBuffer(CaptureStream&, const SampleBuffer& sample, StreamOutputType type) override {
        if (type == StreamOutputType::screen && sample.imageBuffer) onFrame(sample);
    }
};

class VideoEncoderStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::toolAvailable("ffprobe") || !test::toolAvailable("ffmpeg")) {
            GTEST_SKIP() << "ffprobe and ffmpeg (Debian package ffmpeg) are not installed";
        }
        ASSERT_TRUE(folder.ok());
    }

    std::shared_ptr<VideoEncoder> makeEncoder(EncodedStream& out) {
        auto encoder = VideoEncoder::create({bed.runtime, std::make_shared<CompressionSessionFactory>(compression)});
        encoder->setOnEncodedFrame([&out](const EncodedVideoFrame& frame) {
            out.frames.push_back(frame);
            out.bytes.insert(out.bytes.end(), frame.annexBData.begin(), frame.annexBData.end());
        });
        return encoder;
    }

    // Two seconds of the default desktop's main display at 30 frames a second,
    // captured in the codec's own format, with a keyframe forced at frame 35.
    EncodedStream encodeDesktop(VideoCodecType codec) {
        EncodedStream out;
        auto encoder = makeEncoder(out);
        EXPECT_TRUE(
            encoder->configure({.width = 384, .height = 240, .framesPerSecond = 30, .codec = codec}).has_value());
        std::optional<ShareableDisplay> display;
        bed.capture->shareableContent({}, queue, [&](auto content) { display = content->displays.front(); });
        bed.runtime.runUntilIdle();
        const bool tenBit = codec == VideoCodecType::hevcMain10 || codec == VideoCodecType::hevcMain42210;
        StreamConfiguration configuration{
            .width = 384,
            .height = 240,
            .minimumFrameInterval = MediaTime::make(1, 30),
            .pixelFormat = codec == VideoCodecType::hevcMain42210 ? PixelFormat::yuv422v10
                           : tenBit                               ? PixelFormat::yuv420v10
                                                                  : PixelFormat::yuv420v8,
            .colorSpace = tenBit ? CaptureColorSpace::displayP3 : CaptureColorSpace::sRGB};
        auto stream = bed.capture->makeStream(DisplayContentFilter{*display}, configuration, {});
        auto sink = std::make_shared<FrameSink>();
        int captured = 0;
        sink->onFrame = [&](const SampleBuffer& sample) {
            if (++captured == 35) encoder->forceKeyframe();
            encoder->encode(sample.imageBuffer,
                            static_cast<uint32_t>(sample.presentationTime.wholeMicroseconds().value_or(0)),
                            sample.presentationTime);
        };
        EXPECT_TRUE(stream->addStreamOutput(sink, StreamOutputType::screen, queue).has_value());
        stream->startCapture(queue, [](auto) {});
        for (int i = 0; i < 60; ++i) bed.runtime.advance(std::chrono::nanoseconds(1'000'000'000 / 30));
        stream->stopCapture(queue, [](auto) {});
        bed.runtime.runUntilIdle();
        EXPECT_EQ(encoder->droppedFrames(), 0);
        return out;
    }

    std::string probe(const std::vector<std::string>& arguments, const std::string& file) {
        std::vector<std::string> command = {"ffprobe", "-v", "error"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back((folder / file).string());
        EXPECT_EQ(test::runTool(command, folder / "probe.txt"), 0);
        return test::readFileText(folder / "probe.txt");
    }

    test::CaptureTestBed bed{defaultDesktopScene()};
    std::shared_ptr<SerialQueue> queue = bed.runtime.makeQueue("test");
    std::shared_ptr<VideoCompression> compression = std::make_shared<VideoCompression>(bed.runtime);
    test::TempDir folder;
};

TEST_F(VideoEncoderStreamTest, EveryCodecDecodesWithItsProfileColourTagsAndOnlyTheKeyframesAskedFor) {
    const struct {
        VideoCodecType codec;
        const char* file;
        const char* profile;
        const char* pixelFormat;
        const char* primaries;
    } cases[] = {{VideoCodecType::h264High, "high.h264", "High", "yuv420p", "bt709"},
                 {VideoCodecType::hevcMain, "main.hevc", "Main", "yuv420p", "bt709"},
                 {VideoCodecType::hevcMain10, "main10.hevc", "Main 10", "yuv420p10le", "smpte432"},
                 {VideoCodecType::hevcMain42210, "rext.hevc", "Rext", "yuv422p10le", "smpte432"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const EncodedStream stream = encodeDesktop(c.codec);
        ASSERT_GE(stream.frames.size(), 55u);
        test::writeFileBytes(folder / c.file, stream.bytes);

        const auto info = keyValues(probe(
            {"-select_streams", "v:0", "-show_entries",
             "stream=profile,pix_fmt,color_primaries,color_transfer,color_space", "-of", "default=noprint_wrappers=1"},
            c.file));
        EXPECT_EQ(info.at("profile"), c.profile);
        EXPECT_EQ(info.at("pix_fmt"), c.pixelFormat);
        EXPECT_EQ(info.at("color_primaries"), c.primaries);
        EXPECT_EQ(info.at("color_transfer"), "iec61966-2-1");
        EXPECT_EQ(info.at("color_space"), "bt709");

        const auto pictures = lines(probe({"-show_entries", "frame=key_frame,pict_type", "-of", "csv=p=0"}, c.file));
        ASSERT_EQ(pictures.size(), stream.frames.size());
        std::vector<size_t> keyframes;
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (pictures[i].starts_with("1")) keyframes.push_back(i);
            EXPECT_EQ(pictures[i].find('B'), std::string::npos) << i;
            EXPECT_EQ(stream.frames[i].isKeyframe, pictures[i].starts_with("1")) << i;
            if (stream.frames[i].isKeyframe) {
                EXPECT_TRUE(stream.frames[i].hasParameterSets) << i;
            }
        }
        EXPECT_EQ(keyframes, (std::vector<size_t>{0, 34}));

        EXPECT_EQ(test::runTool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", (folder / c.file).string(), "-f",
                                 "framemd5", (folder / "frames.md5").string()}),
                  0);
        size_t decoded = 0;
        for (const auto& line : lines(test::readFileText(folder / "frames.md5")))
            decoded += line.starts_with("#") ? 0 : 1;
        EXPECT_EQ(decoded, stream.frames.size());
    }
}

// Ten seconds of noise at 30 frames a second, which no rate control can fit
// under its target: the data-rate cap of 75,000 bytes per 0.12 s
// (6000/15000/1.15) becomes a VBV of 5,000 kbit/s through a 600-kbit buffer,
// so no 0.12 s window of the stream may hold more than 2 × 75,000 bytes.
TEST_F(VideoEncoderStreamTest, NoiseStaysWithinTheDataRateCap) {
    for (const VideoCodecType codec : {VideoCodecType::h264High, VideoCodecType::hevcMain}) {
        SCOPED_TRACE(displayName(codec));
        EncodedStream stream;
        auto encoder = makeEncoder(stream);
        ASSERT_TRUE(encoder
                        ->configure({.width = 320,
                                     .height = 240,
                                     .framesPerSecond = 30,
                                     .codec = codec,
                                     .targetBitrateKbps = 6'000,
                                     .maxBitrateKbps = 15'000,
                                     .peakBurstMultiplier = 1.15})
                        .has_value());
        std::mt19937 random(11);
        std::vector<std::shared_ptr<PixelBuffer>> noise;
        for (int i = 0; i < 8; ++i) {
            noise.push_back(test::makeFrame(
                PixelFormat::yuv420v8, 320, 240, [&](int, int) { return 16 + random() % 220; },
                [&](int, int) { return 16 + random() % 225; }));
        }
        constexpr int frameCount = 300;
        for (int i = 0; i < frameCount; ++i) {
            encoder->encode(noise[static_cast<size_t>(i) % noise.size()], static_cast<uint32_t>(i * 33'333));
            bed.runtime.runUntilIdle();
        }
        ASSERT_EQ(stream.frames.size(), static_cast<size_t>(frameCount));
        const std::string file = codec == VideoCodecType::h264High ? "noise.h264" : "noise.hevc";
        test::writeFileBytes(folder / file, stream.bytes);
        std::vector<int64_t> sizes;
        for (const auto& line : lines(probe({"-show_entries", "packet=size", "-of", "csv=p=0"}, file))) {
            sizes.push_back(std::stoll(line));
        }
        ASSERT_EQ(sizes.size(), static_cast<size_t>(frameCount));
        // At 30 frames a second a 0.12 s window holds at most 4 frames (3 intervals, 0.1 s).
        int64_t worst = 0, total = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            total += sizes[i];
            int64_t window = 0;
            for (size_t j = i; j < std::min(sizes.size(), i + 4); ++j) window += sizes[j];
            worst = std::max(worst, window);
        }
        EXPECT_LE(worst, 150'000);
        EXPECT_LE(total, 10 * 5'000'000 / 8 + 75'000);  // the cap, not the 6,000 kbit/s target, rules
    }
}

}  // namespace
}  // namespace video_encoder_stream_test
}  // namespace orvane
