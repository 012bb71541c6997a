// What the stand-in encoders are fed: Annex-B output split into units, and
// bi-planar frames converted to the layout each encoder takes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/media/AnnexBStream.h"
#include "platform/media/PlanarPicture.h"
#include "platform/media/SoftwareVideoEncoder.h"

namespace orvane {
namespace encoder_input_test {
namespace {

std::vector<Bytes> units(const Bytes& stream) {
    std::vector<Bytes> out;
    for (ByteView unit : splitAnnexBStream(stream)) out.emplace_back(unit.begin(), unit.end());
    return out;
}

TEST(AnnexBStreamTest, SplitsAtThreeAndFourByteStartCodesWithoutPadding) {
    const struct {
        const char* name;
        Bytes stream;
        std::vector<Bytes> expected;
    } cases[] = {
        {"four then three", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}, {{0x67, 0xAA}, {0x68, 0xBB}}},
        {"padding zeros before a start code", {0, 0, 1, 0x65, 0x01, 0, 0, 0, 0, 0, 1, 0x41}, {{0x65, 0x01}, {0x41}}},
        {"garbage before the first start code", {0x12, 0x34, 0, 0, 1, 0x09, 0xF0}, {{0x09, 0xF0}}},
        {"no start code", {0x12, 0x00, 0x00, 0x02}, {}},
        {"empty units are skipped", {0, 0, 1, 0, 0, 1, 0x06, 0x80}, {{0x06, 0x80}}},
        {"nothing", {}, {}},
        {"start code at the very end", {0, 0, 1, 0x41, 0, 0, 1}, {{0x41}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(units(c.stream), c.expected);
    }
}

void fill(PixelBuffer& frame, size_t plane, const std::vector<uint16_t>& rowValues) {
    const auto& p = frame.plane(plane);
    const size_t bytes = planeLayout(frame.format(), plane).bytesPerSample / (plane == 0 ? 1 : 2);
    for (int y = 0; y < p.height; ++y) {
        for (size_t x = 0; x < rowValues.size(); ++x) {
            const uint16_t value = static_cast<uint16_t>(rowValues[x] + y);
            if (bytes == 1) {
                p.data[static_cast<size_t>(y) * p.bytesPerRow + x] = static_cast<uint8_t>(value);
            } else {
                std::memcpy(p.data + static_cast<size_t>(y) * p.bytesPerRow + 2 * x, &value, 2);
            }
        }
    }
}

uint16_t sampleAt(const PlanarPicture& picture, size_t plane, int x, int y) {
    const uint8_t* at = picture.plane(plane) + static_cast<size_t>(y) * picture.stride(plane);
    if (!picture.format().tenBit) return at[x];
    uint16_t value;
    std::memcpy(&value, at + 2 * x, 2);
    return value;
}

TEST(PlanarPictureTest, DeinterleavesAndMovesTenBitSamplesToTheLowBits) {
    PixelBuffer p210(PixelFormat::yuv422v10, 4, 4);  // chroma rows: one per luma row
    fill(p210, 0, {64 << 6, 65 << 6, 1023 << 6, 940 << 6});
    fill(p210, 1, {100 << 6, 900 << 6, 101 << 6, 901 << 6});
    PlanarPicture picture;
    picture.reset({.width = 4, .height = 4, .tenBit = true, .chroma422 = false});
    convertToPlanar(p210, picture);
    EXPECT_EQ(sampleAt(picture, 0, 2, 0), 1023);
    EXPECT_EQ(sampleAt(picture, 0, 3, 3), 940);  // the word's low bits (+3 on row 3) dropped
    EXPECT_EQ(sampleAt(picture, 1, 1, 0), 101);  // Cb of pair 1
    EXPECT_EQ(sampleAt(picture, 2, 0, 0), 900);  // Cr of pair 0
    // 4:2:0 from 4:2:2 takes every other chroma row (row 2 for output row 1).
    EXPECT_EQ(sampleAt(picture, 1, 0, 1), 100);

    PlanarPicture eight;
    eight.reset({.width = 4, .height = 4, .tenBit = false, .chroma422 = true});
    convertToPlanar(p210, eight);
    EXPECT_EQ(sampleAt(eight, 0, 2, 0), 255);  // 1023 rounds to 256, held at 255
    EXPECT_EQ(sampleAt(eight, 0, 0, 0), 16);
    EXPECT_EQ(eight.planeHeight(1), 4);
}

TEST(PlanarPictureTest, Nv12GrowsToTenBitsAndFourTwoTwo) {
    PixelBuffer nv12(PixelFormat::yuv420v8, 6, 4);
    fill(nv12, 0, {16, 17, 18, 19, 20, 235});
    fill(nv12, 1, {128, 129, 130, 131, 132, 133});
    PlanarPicture picture;
    picture.reset({.width = 4, .height = 4, .tenBit = true, .chroma422 = true});  // a crop of the top-left
    convertToPlanar(nv12, picture);
    EXPECT_EQ(sampleAt(picture, 0, 1, 0), 17 << 2);
    EXPECT_EQ(sampleAt(picture, 1, 1, 3), (130 + 1) << 2);  // chroma row 3 repeats source row 1
    EXPECT_EQ(sampleAt(picture, 2, 1, 2), (131 + 1) << 2);

    PixelBuffer p010(PixelFormat::yuv420v10, 4, 4);
    fill(p010, 0, {64 << 6, 512 << 6, 1022 << 6, 1023 << 6});
    fill(p010, 1, {512 << 6, 513 << 6, 514 << 6, 515 << 6});
    PixelBuffer out(PixelFormat::yuv420v8, 4, 4);
    convertToNV12(p010, out);
    EXPECT_EQ(out.plane(0).data[0], 16);
    EXPECT_EQ(out.plane(0).data[1], 128);
    EXPECT_EQ(out.plane(0).data[2], 255);
    EXPECT_EQ(out.plane(0).data[3], 255);
    EXPECT_EQ(out.plane(1).data[1], 128);  // (513 + 2) >> 2
}

TEST(PlanarPictureTest, SplitChromaKeepsTheWordsAndLeavesTheLuma) {
    PixelBuffer p010(PixelFormat::yuv420v10, 6, 4);  // wider than the target: its left part is taken
    fill(p010, 1, {100 << 6, 900 << 6, 101 << 6, 901 << 6, 102 << 6, 902 << 6});
    PlanarPicture picture;
    picture.reset({.width = 4, .height = 4, .tenBit = true, .chroma422 = false});
    std::memset(picture.plane(0), 0xAB, picture.stride(0) * 4);
    splitChroma(p010, picture);
    EXPECT_EQ(sampleAt(picture, 1, 1, 0), 101 << 6);
    EXPECT_EQ(sampleAt(picture, 2, 0, 1), (900 << 6) + 1);  // chroma row 1 as it is, low bits and all
    EXPECT_EQ(sampleAt(picture, 0, 0, 0), 0xABAB);

    PixelBuffer nv12(PixelFormat::yuv420v8, 4, 4);
    fill(nv12, 1, {16, 240, 17, 241});
    PlanarPicture eight;
    eight.reset({.width = 4, .height = 4, .tenBit = false, .chroma422 = false});
    splitChroma(nv12, eight);
    EXPECT_EQ(sampleAt(eight, 1, 1, 1), 18);
    EXPECT_EQ(sampleAt(eight, 2, 1, 0), 241);
}

TEST(PlanarPictureTest, OnlyAFrameOfTheTargetsDepthAndChromaIsSplitInPlace) {
    using F = PlanarPicture::Format;
    const struct {
        PixelFormat source;
        F target;
        bool inPlace;
    } cases[] = {
        {PixelFormat::yuv420v10, {8, 8, true, false}, true},   {PixelFormat::yuv422v10, {8, 8, true, true}, true},
        {PixelFormat::yuv420v8, {8, 8, false, false}, true},   {PixelFormat::yuv420v10, {8, 8, true, true}, false},
        {PixelFormat::yuv422v10, {8, 8, true, false}, false},  {PixelFormat::yuv420v8, {8, 8, true, false}, false},
        {PixelFormat::yuv420v10, {8, 8, false, false}, false}, {PixelFormat::bgra, {8, 8, false, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(c.source) << " into " << c.target.tenBit << c.target.chroma422);
        EXPECT_EQ(hasPlanarChromaLayout(c.source, c.target), c.inPlace);
    }
}

// A moving pattern with detail in every plane, so that the encoder has work.
std::shared_ptr<PixelBuffer> patternFrame(PixelFormat format, int width, int height, int shift) {
    auto frame = std::make_shared<PixelBuffer>(format, width, height);
    const bool tenBit = format != PixelFormat::yuv420v8;
    for (size_t plane = 0; plane < 2; ++plane) {
        const auto& p = frame->plane(plane);
        const int samples = plane == 0 ? p.width : 2 * p.width;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < samples; ++x) {
                const int value = 64 + ((x * 7 + y * 13 + shift * 5 + (x / 8) * (y / 8) * 31) % 800);
                uint8_t* at = p.data + static_cast<size_t>(y) * p.bytesPerRow;
                if (tenBit) {
                    const auto word = static_cast<uint16_t>(value << 6);
                    std::memcpy(at + 2 * x, &word, 2);
                } else {
                    at[x] = static_cast<uint8_t>(value / 4);
                }
            }
        }
    }
    return frame;
}

// The frame read in place must give the encoder the very samples that the
// whole-frame conversion gives it: the streams are the same, byte for byte.
TEST(X265InputTest, AFrameReadInPlaceEncodesAsItsConvertedPicture) {
    constexpr int width = 192, height = 128;
    const struct {
        ProfileLevel profile;
        PixelFormat format;
    } cases[] = {
        {ProfileLevel::hevcMain10AutoLevel, PixelFormat::yuv420v10},
        {ProfileLevel::hevcMainAutoLevel, PixelFormat::yuv420v8},
        {ProfileLevel::hevcMain42210AutoLevel, PixelFormat::yuv422v10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const SoftwareEncoderSettings settings{
            .width = width, .height = height, .profile = c.profile, .rate = {.averageBitRate = 2'000'000}};
        auto inPlace = openX265Encoder(settings);
        auto converted = openX265Encoder(settings);
        ASSERT_TRUE(inPlace && converted);
        PlanarPicture picture;
        picture.reset({.width = width,
                       .height = height,
                       .tenBit = c.format != PixelFormat::yuv420v8,
                       .chroma422 = c.format == PixelFormat::yuv422v10});
        for (int i = 0; i < 4; ++i) {
            const auto frame = patternFrame(c.format, width, height, i);
            std::optional<EncodedPicture> a, b;
            ASSERT_EQ((*inPlace)->encode(frame, i == 0, a), 0);
            ASSERT_TRUE(a.has_value());
            const Bytes first(a->annexB.begin(), a->annexB.end());
            convertToPlanar(*frame, picture);
            ASSERT_EQ((*converted)->encodePlanar(picture, i == 0, b), 0);
            ASSERT_TRUE(b.has_value());
            EXPECT_EQ(first, Bytes(b->annexB.begin(), b->annexB.end())) << "frame " << i;
            EXPECT_EQ(a->isKeyframe, i == 0);
        }
    }
}

}  // namespace
}  // namespace encoder_input_test
}  // namespace orvane
