#include "core/control/USBControlFraming.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace usb_control_framing_test {
namespace {

std::optional<USBFrame> taken(const std::expected<std::optional<USBFrame>, WireError>& result) {
    if (!result) {
        ADD_FAILURE() << "unexpected error: " << result.error().description;
        return std::nullopt;
    }
    return *result;
}

TEST(USBControlFramingTest, BeaconIsOneJsonObjectWithFourKeys) {
    const USBHostBeacon beacon{.hostID = "H-1", .hostName = "书房的 Mac", .hostOS = "macOS", .protocolVersion = 1};
    const Bytes frame = *USBControlFraming::encodeBeacon(beacon);
    Bytes buffer = frame;
    auto decoded = taken(USBStreamFraming::decodeNext(buffer, false));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type, USBFrameType::beacon);
    auto json = json::parseJsonText(toString(decoded->payload));
    ASSERT_TRUE(json);
    EXPECT_EQ(json->size(), 4u);
    EXPECT_EQ((*json)["protocolVersion"], 1);
    EXPECT_EQ(json::decode<USBHostBeacon>(*json), beacon);

    auto reordered = json::decodeText<USBHostBeacon>(
        R"({"protocolVersion":2,"hostOS":"macOS","hostName":"n","hostID":"i","extra":0})");
    EXPECT_EQ(reordered, (USBHostBeacon{"i", "n", "macOS", 2}));
    EXPECT_FALSE(json::decodeText<USBHostBeacon>(R"({"hostID":"i","hostName":"n","hostOS":"macOS"})"));
    EXPECT_FALSE(
        json::decodeText<USBHostBeacon>(R"({"hostID":"i","hostName":"n","hostOS":"m","protocolVersion":256})"));
}

}  // namespace
}  // namespace usb_control_framing_test
}  // namespace orvane
