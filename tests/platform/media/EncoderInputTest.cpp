// What the stand-in encoders are fed: Annex-B output split into units, and
// bi-planar frames converted to the layout each encoder takes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/media/AnnexBStream.h"
#include "platform/media/PlanarPicture.h"

namespace orvane {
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

}  // namespace
}  // namespace orvane
