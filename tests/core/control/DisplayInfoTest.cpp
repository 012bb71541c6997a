#include "core/control/DisplayInfo.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

using json::Json;

Json displayJson() {
    return Json::parse(R"({"displayID":69734208,"name":"内建视网膜显示器","width":3024,"height":1964,
                           "scaleFactor":2,"refreshRate":120,"isMain":true,"isVirtual":false})");
}

TEST(DisplayInfoTest, OriginIsOptionalAndRoundTrips) {
    auto decoded = json::decode<DisplayInfo>(displayJson());
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_FALSE(decoded->originX);
    EXPECT_FALSE(decoded->originY);
    EXPECT_FALSE(json::encode(*decoded).contains("originX"));

    DisplayInfo placed = *decoded;
    placed.originX = -1512.5;
    placed.originY = 0;
    auto text = json::encodeText(placed);
    ASSERT_TRUE(text);
    EXPECT_EQ(json::decodeText<DisplayInfo>(*text), placed);
    EXPECT_NE(placed, *decoded);
}

TEST(DisplayInfoTest, DisplayIDMustFitUInt32) {
    Json input = displayJson();
    for (Json bad : {Json(-1), Json(4294967296), Json(1.5)}) {
        input["displayID"] = bad;
        EXPECT_FALSE(json::decode<DisplayInfo>(input)) << bad.dump();
    }
    input["displayID"] = 4294967295u;
    EXPECT_EQ(json::decode<DisplayInfo>(input)->displayID, 4294967295u);
    input["originY"] = "top";
    EXPECT_FALSE(json::decode<DisplayInfo>(input));
}

}  // namespace
}  // namespace orvane
