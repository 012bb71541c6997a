#include "host/server/USBMuxProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/Log.h"

#include "support/USBMuxTestDaemon.h"

namespace orvane {
namespace {

using testing::parseUSBMuxRequests;
using testing::USBMuxReplies;

TEST(USBMuxProtocolTest, RequestsCarryTheirHeaderAndXMLBody) {
    const Bytes listen = USBMuxProtocol::listenRequest(7);
    ASSERT_GE(listen.size(), 16u);
    EXPECT_EQ(Bytes(listen.begin(), listen.begin() + 16),
              (Bytes{static_cast<uint8_t>(listen.size()), static_cast<uint8_t>(listen.size() >> 8), 0, 0, 1, 0, 0, 0, 8,
                     0, 0, 0, 7, 0, 0, 0}));
    const std::string body(listen.begin() + 16, listen.end());
    EXPECT_NE(body.find("<?xml"), std::string::npos);

    const auto requests = parseUSBMuxRequests(USBMuxProtocol::connectRequest(9, 4, 9480));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].tag, 9u);
    EXPECT_EQ(requests[0].message.messageType, "Connect");
    EXPECT_EQ(requests[0].message.deviceID, 4);
    EXPECT_EQ(requests[0].message.portNumber, 2085);
    EXPECT_EQ(USBMuxProtocol::portNumberField(0x1234), 0x3412u);
}

TEST(USBMuxProtocolTest, LengthOutsideBoundsIsRefused) {
    struct Case {
        uint32_t length;
        std::optional<size_t> body;
    };
    for (const auto& [length, body] : {Case{15, std::nullopt}, Case{16, 0}, Case{17, 1}, Case{1'048'576, 1'048'560},
                                       Case{1'048'577, std::nullopt}}) {
        SCOPED_TRACE(length);
        const Bytes header{static_cast<uint8_t>(length),
                           static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length >> 16),
                           static_cast<uint8_t>(length >> 24),
                           1,
                           0,
                           0,
                           0,
                           8,
                           0,
                           0,
                           0,
                           1,
                           0,
                           0,
                           0};
        EXPECT_EQ(USBMuxProtocol::bodyLength(header), body);
    }
    EXPECT_EQ(USBMuxProtocol::bodyLength(Bytes(15, 0)), std::nullopt);
}

TEST(USBMuxProtocolTest, ParsesEventsAndRefusesWhatIsNoDictionary) {
    auto body = [](const Bytes& message) { return ByteView(message).subspan(16); };
    const auto attached = USBMuxProtocol::parseBody(body(USBMuxReplies::attached(7, "usb", "")));
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->kind, USBMuxMessage::Kind::attached);
    EXPECT_EQ(attached->deviceID, 7);
    EXPECT_TRUE(attached->hasProperties);
    EXPECT_EQ(attached->connectionType, "usb");
    EXPECT_EQ(attached->serialNumber, std::nullopt);

    const auto refused = USBMuxProtocol::parseBody(body(USBMuxReplies::result(1, 3)));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->isSuccessfulResult());
    EXPECT_TRUE(USBMuxProtocol::parseBody(body(USBMuxReplies::result(1, 0)))->isSuccessfulResult());

    // A binary property list is read as well: one empty dictionary, its
    // offset table, and the 32-byte trailer.
    Bytes binaryEmptyDict{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD0, 0x08};
    const Bytes trailer{0, 0, 0, 0, 0, 0, 1, 1,   // unused, offset and reference sizes
                        0, 0, 0, 0, 0, 0, 0, 1,   // objects
                        0, 0, 0, 0, 0, 0, 0, 0,   // top object
                        0, 0, 0, 0, 0, 0, 0, 9};  // offset table at 9
    binaryEmptyDict.insert(binaryEmptyDict.end(), trailer.begin(), trailer.end());
    const auto binary = USBMuxProtocol::parseBody(binaryEmptyDict);
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->kind, USBMuxMessage::Kind::other);

    for (const std::string junk : {"", "garbage", "<plist><array/></plist>", "bplist00\xff\xff"}) {
        SCOPED_TRACE(junk);
        EXPECT_EQ(USBMuxProtocol::parseBody(ByteView(reinterpret_cast<const uint8_t*>(junk.data()), junk.size())),
                  std::nullopt);
    }
}

TEST(USBMuxProtocolTest, AStringHoldingANulByteRefusesTheMessageWithALogLine) {
    using namespace std::string_literals;
    const std::vector<std::string> bodies{
        "<plist version=\"1.0\"><dict><key>MessageType</key><string>A\0B</string></dict></plist>"s,
        "<plist version=\"1.0\"><dict><key>MessageType</key><string>Attached</string><key>Properties</key>"
        "<dict><key>SerialNumber</key><string>\0</string></dict></dict></plist>"s,
    };
    for (const auto& text : bodies) {
        SCOPED_TRACE(text.size());
        ScopedLogCapture capture;
        EXPECT_EQ(USBMuxProtocol::parseBody(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
                  std::nullopt);
        EXPECT_EQ(capture.sink().messages("USB"),
                  (std::vector<std::string>{"usbmuxd message refused: a string in it holds a NUL byte"}));
    }
    // A string without one is read whole.
    const std::string plain =
        "<plist version=\"1.0\"><dict><key>MessageType</key><string>Detached</string></dict></plist>";
    const auto parsed =
        USBMuxProtocol::parseBody(ByteView(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, USBMuxMessage::Kind::detached);
}

}  // namespace
}  // namespace orvane
