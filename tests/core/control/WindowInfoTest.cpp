#include "core/control/WindowInfo.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

using json::Json;

TEST(WindowInfoTest, ExtraKeysAreIgnoredAndNotWrittenBack) {
    const Json input = Json::parse(R"({"windowID":812,"appName":"访达","title":"","bundleID":"com.apple.finder",
        "frameX":-20.5,"frameY":44,"width":900,"height":600.25,"isOnScreen":true,"layer":0})");
    auto decoded = json::decode<WindowInfo>(input);
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_EQ(decoded->title, "");
    EXPECT_EQ(decoded->frameX, -20.5);

    Json written = json::encode(*decoded);
    EXPECT_FALSE(written.contains("layer"));
    EXPECT_EQ(written.size(), 9u);
    EXPECT_EQ(json::decode<WindowInfo>(written), decoded);
}

TEST(WindowInfoTest, RequiredFieldsAreChecked) {
    const Json valid = Json::parse(R"({"windowID":1,"appName":"a","title":"t","bundleID":"b",
        "frameX":0,"frameY":0,"width":1,"height":1,"isOnScreen":false})");
    for (const char* key :
         {"windowID", "appName", "title", "bundleID", "frameX", "frameY", "width", "height", "isOnScreen"}) {
        Json missing = valid;
        missing.erase(key);
        EXPECT_FALSE(json::decode<WindowInfo>(missing)) << key;
    }
    Json negative = valid;
    negative["windowID"] = -1;
    EXPECT_FALSE(json::decode<WindowInfo>(negative));
    Json wrongType = valid;
    wrongType["isOnScreen"] = "true";
    EXPECT_FALSE(json::decode<WindowInfo>(wrongType));
}

}  // namespace
}  // namespace orvane
