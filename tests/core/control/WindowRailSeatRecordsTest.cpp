#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"
#include "core/control/IsolatedSeatStatus.h"
#include "core/control/WindowManipulationStatus.h"
#include "core/control/WindowRailSnapshot.h"

namespace orvane {
namespace window_rail_seat_records_test {
namespace {

using json::DecodingErrorKind;
using json::Json;

IsolatedSeatStatus sampleSeatStatus(double progress) {
    return {IsolatedSeatState::running, progress, "ok", 4,     8,    64,  true, false,
            {"Desktop", "下载"},        true,     100,  13000, 1920, 1080};
}

TEST(IsolatedSeatStateTest, RawValuesCaptionsAndInstalledFlag) {
    struct Row {
        IsolatedSeatState state;
        const char* raw;
        const char* caption;
        bool installed;
    };
    const Row rows[] = {
        {IsolatedSeatState::unsupported, "unsupported", "当前 Mac 不支持虚拟化", false},
        {IsolatedSeatState::notInstalled, "notInstalled", "未安装独立席位系统", false},
        {IsolatedSeatState::downloadingIPSW, "downloadingIPSW", "正在下载 macOS 镜像", false},
        {IsolatedSeatState::installing, "installing", "正在安装独立席位 macOS", false},
        {IsolatedSeatState::stopped, "stopped", "已关闭", true},
        {IsolatedSeatState::starting, "starting", "正在唤醒/启动", true},
        {IsolatedSeatState::running, "running", "运行中（零干扰）", true},
        {IsolatedSeatState::suspending, "suspending", "正在休眠保存状态", true},
        {IsolatedSeatState::suspended, "suspended", "已休眠（约 1.5s 秒醒）", true},
        {IsolatedSeatState::error, "error", "异常", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(toString(row.state), row.raw);
        EXPECT_EQ(displayName(row.state), row.caption);
        EXPECT_EQ(isInstalled(row.state), row.installed) << row.raw;
        EXPECT_EQ(isolatedSeatStateFromString(row.raw), row.state);
    }
    EXPECT_FALSE(isolatedSeatStateFromString("Running"));
    EXPECT_FALSE(isolatedSeatStateFromString(" running"));
}

TEST(IsolatedSeatActionTest, RawValuesAreCaseNames) {
    const std::pair<IsolatedSeatAction, const char*> rows[] = {
        {IsolatedSeatAction::setupAndInstall, "setupAndInstall"},
        {IsolatedSeatAction::start, "start"},
        {IsolatedSeatAction::suspend, "suspend"},
        {IsolatedSeatAction::stop, "stop"},
        {IsolatedSeatAction::togglePreviewWindow, "togglePreviewWindow"},
        {IsolatedSeatAction::clearIPSWCache, "clearIPSWCache"},
    };
    for (auto [action, raw] : rows) {
        EXPECT_EQ(toString(action), raw);
        EXPECT_EQ(isolatedSeatActionFromString(raw), action);
        EXPECT_EQ(json::encode(action), raw);
    }
    EXPECT_FALSE(isolatedSeatActionFromString("Stop"));
}

TEST(IsolatedSeatStatusTest, ProgressIsNormalisedByConstructorAndDecoder) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = {{1.7, 1.0}, {-0.2, 0}, {0.4, 0.4}, {inf, 0}, {-inf, 0}};
    for (auto [given, held] : cases) {
        EXPECT_EQ(sampleSeatStatus(given).progress, held) << given;
    }
    for (auto [given, held] : {std::pair{1.7, 1.0}, std::pair{-0.2, 0.0}}) {
        Json json = json::encode(sampleSeatStatus(0.5));
        json["progress"] = given;
        auto decoded = json::decode<IsolatedSeatStatus>(json);
        ASSERT_TRUE(decoded) << decoded.error().description;
        EXPECT_EQ(decoded->progress, held);
    }
}

TEST(IsolatedSeatStatusTest, AllKeysRequiredAndStateMustMatchExactly) {
    const auto status = sampleSeatStatus(0.5);
    Json json = json::encode(status);
    EXPECT_EQ(json.size(), 14u);
    EXPECT_EQ(json["state"], "running");
    EXPECT_EQ(json::decode<IsolatedSeatStatus>(json), status);

    for (const auto& [key, value] : json.items()) {
        Json without = json;
        without.erase(key);
        auto decoded = json::decode<IsolatedSeatStatus>(without);
        ASSERT_FALSE(decoded) << key;
        EXPECT_EQ(decoded.error().kind, DecodingErrorKind::keyNotFound) << key;
    }
    Json empty = json;
    empty["sharedFolderNames"] = Json::array();
    EXPECT_TRUE(json::decode<IsolatedSeatStatus>(empty));
    Json wrongCase = json;
    wrongCase["state"] = "Running";
    EXPECT_EQ(json::decode<IsolatedSeatStatus>(wrongCase).error().kind, DecodingErrorKind::dataCorrupted);
}

TEST(WindowManipulationStatusTest, OptionalsAbsentAndRequestIdUnsigned) {
    const char* text = R"({"requestID":18446744073709551615,"ok":false,"canMove":false,"canResize":false,)"
                       R"("isFullScreen":true,"width":800,"height":600.5,"screenWidth":1440,"screenHeight":900})";
    auto status = json::decodeText<WindowManipulationStatus>(text);
    ASSERT_TRUE(status) << status.error().description;
    EXPECT_EQ(status->requestID, UINT64_MAX);
    EXPECT_FALSE(status->appName);
    EXPECT_FALSE(status->error);
    status->error = std::string(WindowManipulationStatus::errorFullScreen);
    auto again = json::decodeText<WindowManipulationStatus>(json::encodeText(*status).value());
    EXPECT_EQ(again, *status);

    Json negative = json::encode(*status);
    negative["requestID"] = -1;
    EXPECT_EQ(json::decode<WindowManipulationStatus>(negative).error().kind, DecodingErrorKind::dataCorrupted);
}

TEST(WindowRailSnapshotTest, EmptyListsAndUncheckedIndexDecode) {
    auto empty = json::decodeText<WindowRailSnapshot>(R"({"entries":[],"activeIndex":7,"locked":true})");
    ASSERT_TRUE(empty) << empty.error().description;
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_EQ(empty->activeIndex, 7);

    WindowRailSnapshot snapshot{
        .entries = {{.id = "wid:42", .windowNumber = 42, .bundleID = "b", .appName = "A", .title = "T"},
                    {.id = "pid:77:main",
                     .bundleID = "c",
                     .appName = "C",
                     .title = "",
                     .isOnScreen = true,
                     .iconPNG = Bytes{1, 2, 3}}},
        .activeIndex = 1};
    Json json = json::encode(snapshot);
    EXPECT_FALSE(json["entries"][0].contains("iconPNG"));
    EXPECT_EQ(json["entries"][1]["iconPNG"], "AQID");
    EXPECT_EQ(json::decode<WindowRailSnapshot>(json), snapshot);

    json["entries"][0]["windowNumber"] = -1;
    EXPECT_EQ(json::decode<WindowRailSnapshot>(json).error().kind, DecodingErrorKind::dataCorrupted);
}

}  // namespace
}  // namespace window_rail_seat_records_test
}  // namespace orvane
