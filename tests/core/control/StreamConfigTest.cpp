#include "core/control/StreamConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

using json::DecodingErrorKind;
using json::Json;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(StreamConfigTest, MakeBringsEachFieldIntoRange) {
    struct Case {
        const char* what;
        StreamConfig given;
        StreamConfig expected;  // only the field under test differs from the defaults
    };
    auto with = [](auto&& edit) {
        StreamConfig config;
        edit(config);
        return config;
    };
    const Case cases[] = {
        {"width 100 → 320", with([](auto& c) { c.width = 100; }), with([](auto& c) { c.width = 320; })},
        {"width 319 → 320", with([](auto& c) { c.width = 319; }), with([](auto& c) { c.width = 320; })},
        {"width 321 → 320", with([](auto& c) { c.width = 321; }), with([](auto& c) { c.width = 320; })},
        {"width 7679 → 7678", with([](auto& c) { c.width = 7679; }), with([](auto& c) { c.width = 7678; })},
        {"width 9000 → 7680", with([](auto& c) { c.width = 9000; }), with([](auto& c) { c.width = 7680; })},
        {"width negative → 320", with([](auto& c) { c.width = -5; }), with([](auto& c) { c.width = 320; })},
        {"height 100 → 240", with([](auto& c) { c.height = 100; }), with([](auto& c) { c.height = 240; })},
        {"height 241 → 240", with([](auto& c) { c.height = 241; }), with([](auto& c) { c.height = 240; })},
        {"height 4319 → 4318", with([](auto& c) { c.height = 4319; }), with([](auto& c) { c.height = 4318; })},
        {"height 5000 → 4320", with([](auto& c) { c.height = 5000; }), with([](auto& c) { c.height = 4320; })},
        {"scale 0 → 1", with([](auto& c) { c.scaleFactor = 0; }), with([](auto& c) { c.scaleFactor = 1; })},
        {"scale 3 stays", with([](auto& c) { c.scaleFactor = 3; }), with([](auto& c) { c.scaleFactor = 3; })},
        {"scale 6 → 4", with([](auto& c) { c.scaleFactor = 6; }), with([](auto& c) { c.scaleFactor = 4; })},
        {"scale NaN → 2", with([](auto& c) { c.scaleFactor = nan; }), with([](auto& c) { c.scaleFactor = 2; })},
        {"scale -inf → 2", with([](auto& c) { c.scaleFactor = -inf; }), with([](auto& c) { c.scaleFactor = 2; })},
        {"fps 10 → 24", with([](auto& c) { c.fps = 10; }), with([](auto& c) { c.fps = 24; })},
        {"fps 60 stays", with([](auto& c) { c.fps = 60; }), with([](auto& c) { c.fps = 60; })},
        {"fps 240 → 120", with([](auto& c) { c.fps = 240; }), with([](auto& c) { c.fps = 120; })},
        {"max below target is raised", with([](auto& c) { c.targetBitrateKbps = 35000, c.maxBitrateKbps = 20000; }),
         with([](auto& c) { c.targetBitrateKbps = 35000, c.maxBitrateKbps = 35000; })},
        {"target 100 → 500", with([](auto& c) { c.targetBitrateKbps = 100; }),
         with([](auto& c) { c.targetBitrateKbps = 500; })},
        {"max 900000 → 500000", with([](auto& c) { c.maxBitrateKbps = 900000; }),
         with([](auto& c) { c.maxBitrateKbps = 500000; })},
        {"max raised to the clamped target",
         with([](auto& c) { c.targetBitrateKbps = 900000, c.maxBitrateKbps = 100; }),
         with([](auto& c) { c.targetBitrateKbps = 500000, c.maxBitrateKbps = 500000; })},
        {"resolutionScale 0.3 → 0.5", with([](auto& c) { c.resolutionScale = 0.3; }),
         with([](auto& c) { c.resolutionScale = 0.5; })},
        {"resolutionScale 2 → 1", with([](auto& c) { c.resolutionScale = 2; }),
         with([](auto& c) { c.resolutionScale = 1; })},
        {"resolutionScale NaN → 1", with([](auto& c) { c.resolutionScale = nan; }),
         with([](auto& c) { c.resolutionScale = 1; })},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamConfig::make(c.given), c.expected) << c.what;
    }
}

TEST(StreamConfigTest, DirectWritesAreNotNormalised) {
    StreamConfig config = StreamConfig::make({});
    config.width = 5;
    EXPECT_EQ(config.width, 5);
}

StreamConfig fullConfig() {
    return StreamConfig::make({.mode = CaptureMode::appStage,
                               .width = 2732,
                               .height = 2048,
                               .scaleFactor = 2,
                               .fps = 60,
                               .codec = VideoCodecType::h264High,
                               .audioCodec = AudioCodecType::lpcm24,
                               .targetBitrateKbps = 12000,
                               .maxBitrateKbps = 30000,
                               .enableCAS = false,
                               .enableAdaptiveFPS = true,
                               .displayID = 4294967295u,
                               .windowID = 0,
                               .appBundleID = "com.example.编辑器",
                               .preset = QualityPreset::productivitySharpText,
                               .resolutionScale = 0.75,
                               .controlAEADEnabled = false});
}

TEST(StreamConfigTest, JsonRoundTripsWithAndWithoutOptionals) {
    for (const StreamConfig& config : {fullConfig(), StreamConfig::make({})}) {
        auto text = json::encodeText(config);
        ASSERT_TRUE(text);
        EXPECT_EQ(json::decodeText<StreamConfig>(*text), config) << *text;
    }
}

TEST(StreamConfigTest, AbsentOptionalsAreLeftOutButResolutionScaleIsAlwaysWritten) {
    Json written = json::encode(StreamConfig::make({}));
    for (const char* key : {"displayID", "windowID", "appBundleID", "controlAEADEnabled"}) {
        EXPECT_FALSE(written.contains(key)) << key;
    }
    EXPECT_EQ(written.size(), 13u);
    EXPECT_EQ(written["resolutionScale"], Json(1.0));
    EXPECT_EQ(written["mode"], Json("virtualDisplay"));
    EXPECT_EQ(written["codec"], Json(2));
    EXPECT_EQ(written["audioCodec"], Json(1));
    EXPECT_EQ(written["preset"], Json("ultraLowLatencyGame"));
}

Json fullJson() { return json::encode(fullConfig()); }

TEST(StreamConfigTest, DecodingNormalisesAndFillsResolutionScale) {
    Json input = fullJson();
    input.erase("resolutionScale");
    input["width"] = 7679;
    input["height"] = 100;
    input["maxBitrateKbps"] = 1000;
    input["unknownKey"] = Json::array({1, 2});
    auto decoded = json::decode<StreamConfig>(input);
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_EQ(decoded->resolutionScale, 1.0);
    EXPECT_EQ(decoded->width, 7678);
    EXPECT_EQ(decoded->height, 240);
    EXPECT_EQ(decoded->maxBitrateKbps, 12000);

    for (auto [given, expected] : {std::pair{Json(0.3), 0.5}, std::pair{Json(2), 1.0}, std::pair{Json(nullptr), 1.0}}) {
        input["resolutionScale"] = given;
        EXPECT_EQ(json::decode<StreamConfig>(input)->resolutionScale, expected) << given.dump();
    }
    // Integer fields are 64-bit, so a huge width is clamped rather than refused.
    input["width"] = int64_t{1} << 40;
    EXPECT_EQ(json::decode<StreamConfig>(input)->width, 7680);
}

TEST(StreamConfigTest, NullOptionalsDecodeAsAbsent) {
    Json input = fullJson();
    for (const char* key : {"displayID", "windowID", "appBundleID", "controlAEADEnabled"}) input[key] = nullptr;
    auto decoded = json::decode<StreamConfig>(input);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->displayID);
    EXPECT_FALSE(decoded->windowID);
    EXPECT_FALSE(decoded->appBundleID);
    EXPECT_FALSE(decoded->controlAEADEnabled);
}

TEST(StreamConfigTest, MalformedFieldsFailTheWholeRecord) {
    struct Case {
        const char* key;
        Json value;  // discarded: remove the key
        DecodingErrorKind kind;
    };
    const Json removed = Json(Json::value_t::discarded);
    const Case cases[] = {
        {"codec", Json(0), DecodingErrorKind::dataCorrupted},
        {"codec", Json(5), DecodingErrorKind::dataCorrupted},
        {"codec", Json("2"), DecodingErrorKind::typeMismatch},
        {"audioCodec", Json(4), DecodingErrorKind::dataCorrupted},
        {"mode", Json("AppStage"), DecodingErrorKind::dataCorrupted},
        {"mode", Json("appstage"), DecodingErrorKind::dataCorrupted},
        {"preset", Json("Custom"), DecodingErrorKind::dataCorrupted},
        {"width", Json(1.5), DecodingErrorKind::dataCorrupted},
        {"width", Json("320"), DecodingErrorKind::typeMismatch},
        {"fps", Json(9223372036854775808u), DecodingErrorKind::dataCorrupted},
        {"enableCAS", Json(1), DecodingErrorKind::typeMismatch},
        {"scaleFactor", Json(nullptr), DecodingErrorKind::valueNotFound},
        {"preset", removed, DecodingErrorKind::keyNotFound},
        {"enableAdaptiveFPS", removed, DecodingErrorKind::keyNotFound},
        {"displayID", Json(-1), DecodingErrorKind::dataCorrupted},
        {"windowID", Json(4294967296), DecodingErrorKind::dataCorrupted},
        {"appBundleID", Json(7), DecodingErrorKind::typeMismatch},
        {"controlAEADEnabled", Json("yes"), DecodingErrorKind::typeMismatch},
        {"resolutionScale", Json("1"), DecodingErrorKind::typeMismatch},
    };
    for (const auto& c : cases) {
        Json input = fullJson();
        if (c.value.is_discarded()) {
            input.erase(c.key);
        } else {
            input[c.key] = c.value;
        }
        auto decoded = json::decode<StreamConfig>(input);
        ASSERT_FALSE(decoded) << c.key << " = " << c.value.dump();
        EXPECT_EQ(decoded.error().kind, c.kind) << c.key << ": " << decoded.error().description;
    }
    EXPECT_FALSE(json::decode<StreamConfig>(Json::array()));
}

TEST(StreamConfigTest, NonFiniteFieldsWrittenDirectlyCannotBeEncoded) {
    StreamConfig config = StreamConfig::make({});
    config.scaleFactor = nan;
    EXPECT_FALSE(json::encodeText(config));
}

}  // namespace
}  // namespace orvane
