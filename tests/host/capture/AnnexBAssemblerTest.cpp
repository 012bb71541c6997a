#include "host/capture/AnnexBAssembler.h"

#include <gtest/gtest.h>

namespace orvane {
namespace annex_b_assembler_test {
namespace {

const Bytes sps = {0x67, 0x64, 0x00, 0x1F};
const Bytes pps = {0x68, 0xEE, 0x3C};

CompressedSampleBuffer sample(Bytes data, std::optional<std::vector<SampleAttachments>> attachments, int lengthSize = 4,
                              std::vector<Bytes> parameterSets = {sps, pps}) {
    return {.attachments = std::move(attachments),
            .formatDescription = std::make_shared<VideoFormatDescription>(VideoCodecKind::h264, 64, 64,
                                                                          std::move(parameterSets), lengthSize),
            .dataBuffer = std::make_shared<Bytes>(std::move(data))};
}

std::vector<SampleAttachments> notSync(SampleAttachmentValue value) { return {{.notSync = value}}; }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes startCode = {0, 0, 0, 1};

TEST(AnnexBAssemblerTest, TheKeyframeTestReadsOnlyABooleanNotSync) {
    const struct {
        const char* name;
        std::optional<std::vector<SampleAttachments>> attachments;
        bool keyframe;
    } cases[] = {
        {"no attachments array", std::nullopt, true},
        {"an empty array", std::vector<SampleAttachments>{}, true},
        {"no NotSync entry", std::vector<SampleAttachments>{{}}, true},
        {"NotSync false", notSync(false), true},
        {"NotSync not a boolean", notSync(int64_t{1}), true},
        {"NotSync true", notSync(true), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnnexBAssembler::isKeyframe(sample({0, 0, 0, 1, 0x65}, c.attachments)), c.keyframe);
    }
}

TEST(AnnexBAssemblerTest, KeyframesCarryTheParameterSetsInBand) {
    const Bytes data = {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x06, 0xFF};  // one trailing byte too short for a field
    auto key = AnnexBAssembler::assemble(sample(data, std::nullopt), VideoCodecType::h264High);
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(key->isKeyframe);
    EXPECT_TRUE(key->hasParameterSets);
    EXPECT_EQ(key->bytes, concat({startCode, sps, startCode, pps, startCode, {0x65, 0x88}, startCode, {0x06}, {0xFF}}));

    auto delta = AnnexBAssembler::assemble(sample(data, notSync(true)), VideoCodecType::h264High);
    ASSERT_TRUE(delta.has_value());
    EXPECT_FALSE(delta->hasParameterSets);
    EXPECT_EQ(delta->bytes, concat({startCode, {0x65, 0x88}, startCode, {0x06}, {0xFF}}));

    // Asked as HEVC, an H.264 description has no parameter sets to give.
    auto wrongKind = AnnexBAssembler::assemble(sample(data, std::nullopt), VideoCodecType::hevcMain);
    ASSERT_TRUE(wrongKind.has_value());
    EXPECT_TRUE(wrongKind->isKeyframe);
    EXPECT_FALSE(wrongKind->hasParameterSets);

    // Empty parameter sets are skipped; none written means none claimed.
    auto emptySets =
        AnnexBAssembler::assemble(sample(data, std::nullopt, 4, {Bytes{}, Bytes{}}), VideoCodecType::h264High);
    ASSERT_TRUE(emptySets.has_value());
    EXPECT_FALSE(emptySets->hasParameterSets);
}

TEST(AnnexBAssemblerTest, ShortLengthFieldsAreRewrittenUnitByUnit) {
    const Bytes twoByte = {0, 2, 0x41, 0x9A, 0, 1, 0x01, 0x07};  // one byte short of a field at the end
    auto unit = AnnexBAssembler::assemble(sample(twoByte, notSync(true), 2), VideoCodecType::h264High);
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(unit->bytes, concat({startCode, {0x41, 0x9A}, startCode, {0x01}}));
    auto oneByte =
        AnnexBAssembler::assemble(sample({1, 0x41, 2, 0x01, 0x02}, notSync(true), 1), VideoCodecType::h264High);
    ASSERT_TRUE(oneByte.has_value());
    EXPECT_EQ(oneByte->bytes, concat({startCode, {0x41}, startCode, {0x01, 0x02}}));
}

// A malformed length field discards the whole frame, whatever the field's
// size: a cut access unit would reach the client as a whole frame.
TEST(AnnexBAssemblerTest, AMalformedLengthDiscardsTheFrameForEveryFieldSize) {
    const struct {
        const char* name;
        Bytes data;
        int lengthSize;
    } cases[] = {
        {"4: unit runs past the end", {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 9, 0x41}, 4},
        {"4: zero length", {0, 0, 0, 0, 0x65}, 4},
        {"2: unit runs past the end", {0, 2, 0x41, 0x9A, 0, 5, 0x01}, 2},
        {"2: zero length", {0, 1, 0x41, 0, 0, 0x01}, 2},
        {"1: zero length", {0, 0x41}, 1},
        {"8-byte fields", {0, 0, 0, 0, 0, 0, 0, 1, 0x41}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(AnnexBAssembler::assemble(sample(c.data, notSync(true), c.lengthSize), VideoCodecType::h264High));
        EXPECT_FALSE(AnnexBAssembler::assemble(sample(c.data, std::nullopt, c.lengthSize), VideoCodecType::h264High));
    }
}

TEST(AnnexBAssemblerTest, NothingComesOutOfASampleWithoutDescriptionOrData) {
    auto noData = sample({}, std::nullopt);
    EXPECT_FALSE(AnnexBAssembler::assemble(noData, VideoCodecType::h264High));
    noData.dataBuffer.reset();
    EXPECT_FALSE(AnnexBAssembler::assemble(noData, VideoCodecType::h264High));
    auto noDescription = sample({0, 0, 0, 1, 0x65}, std::nullopt);
    noDescription.formatDescription.reset();
    EXPECT_FALSE(AnnexBAssembler::assemble(noDescription, VideoCodecType::h264High));
    // A zero length-field size counts as 4.
    auto zero = AnnexBAssembler::assemble(sample({0, 0, 0, 1, 0x41}, notSync(true), 0), VideoCodecType::h264High);
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->bytes, concat({startCode, {0x41}}));
}

}  // namespace
}  // namespace annex_b_assembler_test
}  // namespace orvane
