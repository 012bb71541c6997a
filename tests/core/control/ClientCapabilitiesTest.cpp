#include "core/control/ClientCapabilities.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

using json::DecodingErrorKind;
using json::Json;

Json minimalJson() {
    return Json::parse(R"({"deviceName":"小明的 iPad","deviceClass":"iPad","screenWidthPx":2732,"screenHeightPx":2048,
                           "scaleFactor":2,"maxRefreshRate":120,"supportedCodecs":[2,4],"supportsHDR":true})");
}

TEST(ClientCapabilitiesTest, OptionalsMayBeMissingOrNullAndAreNotWritten) {
    auto missing = json::decode<ClientCapabilities>(minimalJson());
    ASSERT_TRUE(missing) << missing.error().description;
    EXPECT_EQ(missing->deviceName, "小明的 iPad");
    EXPECT_EQ(missing->supportedCodecs, (std::vector{VideoCodecType::hevcMain10, VideoCodecType::h264High}));
    EXPECT_FALSE(missing->handshakeTimestampMs);
    EXPECT_FALSE(missing->supportsControlAEAD);

    Json withNulls = minimalJson();
    withNulls["handshakeTimestampMs"] = nullptr;
    withNulls["supportsControlAEAD"] = nullptr;
    EXPECT_EQ(json::decode<ClientCapabilities>(withNulls), missing);

    EXPECT_EQ(json::encode(*missing).size(), 8u);
}

TEST(ClientCapabilitiesTest, RoundTripsWithEveryField) {
    const ClientCapabilities capabilities{.deviceName = "iPhone",
                                          .deviceClass = ClientDeviceClass::iPhone,
                                          .screenWidthPx = 2556,
                                          .screenHeightPx = 1179,
                                          .scaleFactor = 3,
                                          .maxRefreshRate = 120,
                                          .supportedCodecs = {},
                                          .supportsHDR = false,
                                          .handshakeTimestampMs = 1'700'000'000'123,
                                          .supportsControlAEAD = true};
    auto text = json::encodeText(capabilities);
    ASSERT_TRUE(text);
    EXPECT_EQ(json::decodeText<ClientCapabilities>(*text), capabilities);
}

TEST(ClientCapabilitiesTest, MalformedFieldsFailTheWholeRecord) {
    struct Case {
        const char* key;
        Json value;
    };
    const Case cases[] = {
        {"supportedCodecs", Json::array({2, 0})},
        {"supportedCodecs", Json::array({5})},
        {"supportedCodecs", Json(2)},
        {"deviceClass", Json("ipad")},
        {"deviceClass", Json("IPHONE")},
        {"handshakeTimestampMs", Json(1.5)},
        {"handshakeTimestampMs", Json("1700000000000")},
        {"supportsControlAEAD", Json(1)},
        {"maxRefreshRate", Json(nullptr)},
    };
    for (const auto& c : cases) {
        Json input = minimalJson();
        input[c.key] = c.value;
        EXPECT_FALSE(json::decode<ClientCapabilities>(input)) << c.key << " = " << c.value.dump();
    }
    Json missing = minimalJson();
    missing.erase("supportsHDR");
    EXPECT_EQ(json::decode<ClientCapabilities>(missing).error().kind, DecodingErrorKind::keyNotFound);
}

}  // namespace
}  // namespace orvane
