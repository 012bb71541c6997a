#include "core/transport/NACKRequest.h"

#include <gtest/gtest.h>

#include <numeric>

namespace orvane {
namespace {

TEST(NACKRequestTest, SerialisesBigEndianAndRoundTrips) {
    const NACKRequest request{.frameID = 0x01020304, .missingFragIndices = {7, 0x0102, 7}};
    const Bytes bytes = request.serialize();
    EXPECT_EQ(bytes, (Bytes{0x01, 0x02, 0x03, 0x04, 0x00, 0x03, 0x00, 0x07, 0x01, 0x02, 0x00, 0x07}));
    EXPECT_EQ(NACKRequest::deserialize(bytes), request);
}

TEST(NACKRequestTest, KeepsOnlyTheFirst512Indices) {
    NACKRequest request{.frameID = 9, .missingFragIndices = std::vector<uint16_t>(600)};
    std::iota(request.missingFragIndices.begin(), request.missingFragIndices.end(), uint16_t{0});
    const Bytes bytes = request.serialize();
    ASSERT_EQ(bytes.size(), 1030u);
    const auto parsed = NACKRequest::deserialize(bytes);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->missingFragIndices.size(), 512u);
    EXPECT_EQ(parsed->missingFragIndices.back(), 511);
}

TEST(NACKRequestTest, ParsingChecksCountAgainstTheBytesPresent) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<size_t> indices;
    };
    const Case cases[] = {
        {"five bytes", {0, 0, 0, 1, 0}, std::nullopt},
        {"count 513", {0, 0, 0, 1, 0x02, 0x01}, std::nullopt},
        {"count 3 with 10 bytes", {0, 0, 0, 1, 0, 3, 0, 1, 0, 2}, std::nullopt},
        {"count 3 with 13 bytes", {0, 0, 0, 1, 0, 3, 0, 1, 0, 2, 0, 3, 0xEE}, 3},
        {"keyframe request: frame 0, count 0", {0, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = NACKRequest::deserialize(c.bytes);
        ASSERT_EQ(parsed.has_value(), c.indices.has_value()) << c.what;
        if (parsed) {
            EXPECT_EQ(parsed->missingFragIndices.size(), *c.indices) << c.what;
        }
    }
}

}  // namespace
}  // namespace orvane
