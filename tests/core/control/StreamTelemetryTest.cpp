#include "core/control/StreamTelemetry.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

using json::Json;

Json requiredOnly(double fps) {
    Json input = Json::parse(R"({"encodeMs":4.5,"decodeMs":3.25,"networkRttMs":18,"jitterMs":2.5,
        "packetLossPct":1.5,"bitrateKbps":24000,"activePath":"IPv4 P2P 打洞","resolutionWidth":2420,
        "resolutionHeight":1668,"codec":2})");
    input["fps"] = fps;
    return input;
}

TEST(StreamTelemetryTest, MissingFiguresTakeTheirDefaultsFromEarlierOnes) {
    auto decoded = json::decode<StreamTelemetry>(requiredOnly(59.9));
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_EQ(decoded->activePath, NetworkPathKind::ipv4Punch);
    EXPECT_EQ(decoded->codec, VideoCodecType::hevcMain10);
    EXPECT_EQ(decoded->appliedBitrateKbps, 0);
    EXPECT_EQ(decoded->effectiveLossPct, 1.5);
    EXPECT_EQ(decoded->rawWireLossPct, 1.5);
    EXPECT_EQ(decoded->rttP90Ms, 18);
    EXPECT_EQ(decoded->jitterP90Ms, 2.5);
    EXPECT_EQ(decoded->maxStallGapMs, 0);
    EXPECT_EQ(decoded->stallDurationMs, 0);
    EXPECT_EQ(decoded->fecRecoveryPct, 0);
    EXPECT_TRUE(decoded->hasActiveVideo);

    const Json written = json::encode(*decoded);
    EXPECT_EQ(written.size(), 20u);
    EXPECT_EQ(json::decode<StreamTelemetry>(written), decoded);
}

TEST(StreamTelemetryTest, ActiveVideoDefaultsFromTheFrameRate) {
    for (auto [fps, active] :
         {std::pair{0.5, false}, std::pair{0.999, false}, std::pair{1.0, true}, std::pair{0.0, false}}) {
        EXPECT_EQ(json::decode<StreamTelemetry>(requiredOnly(fps))->hasActiveVideo, active) << fps;
    }
    Json input = requiredOnly(0.5);
    input["hasActiveVideo"] = true;
    EXPECT_TRUE(json::decode<StreamTelemetry>(input)->hasActiveVideo);
    input["hasActiveVideo"] = nullptr;  // null counts as missing
    EXPECT_FALSE(json::decode<StreamTelemetry>(input)->hasActiveVideo);
}

TEST(StreamTelemetryTest, PresentFiguresWinAndBadOnesFail) {
    Json input = requiredOnly(60);
    input["rttP90Ms"] = 40;
    input["effectiveLossPct"] = nullptr;
    input["appliedBitrateKbps"] = 20000;
    auto decoded = json::decode<StreamTelemetry>(input);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rttP90Ms, 40);
    EXPECT_EQ(decoded->effectiveLossPct, 1.5);
    EXPECT_EQ(decoded->appliedBitrateKbps, 20000);

    struct Case {
        const char* key;
        Json value;  // discarded: remove the key
    };
    const Case bad[] = {
        {"activePath", Json("LAN")},
        {"activePath", Json("lan")},
        {"codec", Json(0)},
        {"fps", Json(Json::value_t::discarded)},
        {"resolutionHeight", Json(Json::value_t::discarded)},
        {"bitrateKbps", Json(1.5)},
        {"fecRecoveryPct", Json("0")},
        {"hasActiveVideo", Json(1)},
    };
    for (const auto& c : bad) {
        Json broken = requiredOnly(60);
        if (c.value.is_discarded()) {
            broken.erase(c.key);
        } else {
            broken[c.key] = c.value;
        }
        EXPECT_FALSE(json::decode<StreamTelemetry>(broken)) << c.key << " = " << c.value.dump();
    }
}

}  // namespace
}  // namespace orvane
