#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"
#include "core/control/FocusedElementState.h"
#include "core/control/MacAppInfo.h"
#include "core/control/MacFileEntry.h"
#include "core/control/MacMenuItem.h"
#include "core/control/SplitStageLayout.h"

namespace orvane {
namespace {

using json::DecodingErrorKind;
using json::Json;

template <class T>
T roundTrip(const T& value) {
    auto text = json::encodeText(value);
    EXPECT_TRUE(text);
    auto decoded = json::decodeText<T>(text.value_or(""));
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().description);
    return decoded.value_or(T{});
}

MacMenuItem leaf(std::string id, std::string title) {
    return {.id = std::move(id), .title = std::move(title), .isEnabled = true};
}

TEST(MacAppInfoTest, OptionalFieldsMayBeMissingAndRoundTrip) {
    auto app = json::decodeText<MacAppInfo>(
        R"({"bundleID":"com.example.notes","name":"Notes","isRunning":true,"windowCount":2,"extra":1})");
    ASSERT_TRUE(app) << app.error().description;
    EXPECT_EQ(app->id(), "com.example.notes");
    EXPECT_FALSE(app->primaryWindowID);
    EXPECT_FALSE(app->iconPNG);

    MacAppInfo full = *app;
    full.primaryWindowID = 4294967295u;
    full.iconPNG = Bytes{0x89, 'P', 'N', 'G'};
    EXPECT_EQ(roundTrip(full), full);
    EXPECT_EQ(json::encode(*app).size(), 4u) << "absent optionals are left out";
}

TEST(MacAppInfoTest, RefusesBadBase64AndOutOfRangeWindow) {
    const char* base = R"({"bundleID":"b","name":"n","isRunning":false,"windowCount":0)";
    EXPECT_EQ(json::decodeText<MacAppInfo>(std::string(base) + R"(,"iconPNG":"abc"})").error().kind,
              DecodingErrorKind::dataCorrupted);
    EXPECT_EQ(json::decodeText<MacAppInfo>(std::string(base) + R"(,"primaryWindowID":-1})").error().kind,
              DecodingErrorKind::dataCorrupted);
    EXPECT_EQ(json::decodeText<MacAppInfo>(std::string(base) + R"(,"primaryWindowID":null})")->primaryWindowID,
              std::nullopt);
}

TEST(MacMenuItemTest, ThreeLevelTreeRoundTrips) {
    MacMenuItem file = leaf("0", "File");
    MacMenuItem recent = leaf("0.1", "Open Recent");
    recent.children = {leaf("0.1.0", "a.txt"), leaf("0.1.1", "b.txt")};
    recent.children[1].shortcut = "⌘B";
    MacMenuItem separator = leaf("0.2", "");
    separator.isSeparator = true;
    separator.isEnabled = false;
    file.children = {leaf("0.0", "New"), recent, separator};

    EXPECT_EQ(roundTrip(file), file);
    EXPECT_EQ(json::encode(file)["children"][0]["children"], Json::array()) << "a leaf writes an empty array";
}

TEST(MacMenuItemTest, MissingChildrenAtAnyLevelFailsTheWholeTree) {
    MacMenuItem top = leaf("0", "Edit");
    top.children = {leaf("0.0", "Copy")};
    top.children[0].children = {leaf("0.0.0", "Copy Style")};
    for (auto* path : {"/children", "/children/0/children", "/children/0/children/0/children"}) {
        Json json = json::encode(top);
        Json::json_pointer pointer(path);
        json[pointer.parent_pointer()].erase(pointer.back());
        auto decoded = json::decode<MacMenuItem>(json);
        ASSERT_FALSE(decoded) << path;
        EXPECT_EQ(decoded.error().kind, DecodingErrorKind::keyNotFound) << path;
    }
}

TEST(MacMenuItemTest, HostileNestingIsRefusedBeforeDecoding) {
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += R"({"id":"x","title":"t","isEnabled":true,"isSeparator":false,"children":[)";
    for (int i = 0; i < 200; ++i) deep += "]}";
    auto decoded = json::decodeText<MacMenuItem>(deep);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, DecodingErrorKind::dataCorrupted);
}

TEST(MacFileEntryTest, DatesCountFrom2001AndSizesAreSigned64Bit) {
    const char* zeroDate = R"({"path":"/a","name":"a","isDirectory":false,"isImage":true,"isVideo":false,)"
                           R"("sizeBytes":9223372036854775807,"modifiedAt":0})";
    auto entry = json::decodeText<MacFileEntry>(zeroDate);
    ASSERT_TRUE(entry) << entry.error().description;
    EXPECT_EQ(entry->modifiedAt, json::dateFromSecondsSince1970(978307200));
    EXPECT_EQ(entry->sizeBytes, INT64_MAX);
    EXPECT_EQ(entry->id(), "/a");

    std::string tooBig = zeroDate;
    tooBig.replace(tooBig.find("9223372036854775807"), 19, "9223372036854775808");
    EXPECT_EQ(json::decodeText<MacFileEntry>(tooBig).error().kind, DecodingErrorKind::dataCorrupted);
}

TEST(MacFileEntryTest, RoundTripsWithFractionalDateAndThumbnail) {
    MacFileEntry entry{.path = "/Users/me/pic.jpg",
                       .name = "pic.jpg",
                       .isImage = true,
                       .sizeBytes = 12345,
                       .modifiedAt = json::dateFromSecondsSinceReferenceDate(700000000.25),
                       .thumbnailJPEG = Bytes{0xFF, 0xD8, 0xFF}};
    Json json = json::encode(entry);
    EXPECT_DOUBLE_EQ(json["modifiedAt"].get<double>(), 700000000.25);
    EXPECT_EQ(json["thumbnailJPEG"], "/9j/");
    EXPECT_EQ(roundTrip(entry), entry);
}

TEST(FocusedElementStateTest, EqualityCoversOptionalFields) {
    FocusedElementState a{.isEditableText = true, .role = "AXTextField", .appBundleID = "b", .appName = "App"};
    FocusedElementState b = a;
    EXPECT_EQ(a, b);
    b.selectedText = "hello";
    EXPECT_NE(a, b);
    a.selectedText = "hello!";
    EXPECT_NE(a, b);
    a.placeholderOrTitle = "Search";
    EXPECT_EQ(roundTrip(a), a);
}

TEST(SplitStageLayoutTest, ConstructorClampsButDecoderKeepsTheRatio) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> cases[] = {{0.9, 0.7}, {0.1, 0.3}, {0.5, 0.5}, {0.3, 0.3}, {0.7, 0.7}, {nan, 0.7}};
    for (auto [given, held] : cases) {
        EXPECT_EQ(SplitStageLayout("l", "r", given).splitRatio, held) << given;
    }
    auto decoded = json::decodeText<SplitStageLayout>(R"({"leftBundleID":"l","rightBundleID":"r","splitRatio":0.9})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->splitRatio, 0.9);
    EXPECT_EQ(roundTrip(*decoded), *decoded);
}

}  // namespace
}  // namespace orvane
