#include "core/wire/USBStreamFraming.h"

#include <gtest/gtest.h>

#include "core/common/ByteOrder.h"
#include "core/wire/USBVideoFrameHeader.h"

namespace orvane {
namespace {

Bytes frameHeader(uint8_t type, uint32_t length) {
    Bytes out{type};
    appendBigEndian(out, length);
    return out;
}

std::optional<USBFrame> taken(const std::expected<std::optional<USBFrame>, WireError>& result) {
    if (!result) {
        ADD_FAILURE() << "unexpected error: " << result.error().description;
        return std::nullopt;
    }
    return *result;
}

TEST(USBStreamFramingTest, EncodedFrames) {
    EXPECT_EQ(USBStreamFraming::encodeKeepalive(), (Bytes{0x05, 0, 0, 0, 0}));
    EXPECT_EQ(USBStreamFraming::encode(USBFrameType::control, asBytes("abc")),
              (Bytes{0x02, 0, 0, 0, 3, 'a', 'b', 'c'}));
    EXPECT_EQ(rawValue(USBFrameType::beacon), 1);
    EXPECT_EQ(usbFrameTypeFromRaw(0), std::nullopt);
    EXPECT_EQ(usbFrameTypeFromRaw(6), std::nullopt);
    EXPECT_EQ(usbFrameTypeFromRaw(4), USBFrameType::videoFrame);
}

TEST(USBStreamFramingTest, FewerThanFiveBytesAreNeverExamined) {
    for (uint8_t first : {0, 9, 3}) {
        Bytes buffer = {first, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(taken(USBStreamFraming::decodeNext(buffer, false)), std::nullopt);
        EXPECT_EQ(buffer.size(), 4u);
    }
}

TEST(USBStreamFramingTest, HeaderErrorsLeaveTheBufferAsItWas) {
    struct Case {
        const char* what;
        uint8_t type;
        uint32_t length;
        bool authenticated;
        int code;
        std::string description;
    };
    const Case cases[] = {
        {"type 0", 0, 0, true, -20, "Invalid USB frame type (0)"},
        {"type 6", 6, 0, true, -20, "Invalid USB frame type (6)"},
        {"type 255", 255, 0, false, -20, "Invalid USB frame type (255)"},
        {"media before auth, empty", 3, 0, false, -21, "Unexpected media frame (3) before USB authentication"},
        {"video before auth", 4, 10, false, -21, "Unexpected media frame (4) before USB authentication"},
        {"control above pre-auth limit", 2, 65537, false, -22,
         "USB frame length out of bounds (65537 bytes, limit 65536)"},
        {"keepalive of 65", 5, 65, true, -22, "USB frame length out of bounds (65 bytes, limit 64)"},
        {"beacon above 16 KiB", 1, 16385, true, -22, "USB frame length out of bounds (16385 bytes, limit 16384)"},
        {"control above 128 MiB", 2, 134217729, true, -22,
         "USB frame length out of bounds (134217729 bytes, limit 134217728)"},
        {"media above 65552", 3, 65553, true, -22, "USB frame length out of bounds (65553 bytes, limit 65552)"},
        {"video above 16 MiB", 4, 16777217, true, -22,
         "USB frame length out of bounds (16777217 bytes, limit 16777216)"},
        {"length word 2^32-1", 2, 0xFFFFFFFF, true, -22,
         "USB frame length out of bounds (4294967295 bytes, limit 134217728)"},
    };
    for (const auto& c : cases) {
        Bytes buffer = frameHeader(c.type, c.length);
        buffer.push_back(0xAB);
        const Bytes before = buffer;
        auto result = USBStreamFraming::decodeNext(buffer, c.authenticated);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), (WireError{"OrvaneUSB", c.code, c.description})) << c.what;
        EXPECT_EQ(buffer, before) << c.what;
    }
}

// A frame declaring exactly its limit is accepted: it waits for its payload.
TEST(USBStreamFramingTest, LengthsAtTheLimitWait) {
    struct Case {
        uint8_t type;
        uint32_t length;
        bool authenticated;
    };
    for (auto c : {Case{1, 16384, false}, Case{2, 65536, false}, Case{5, 64, false}, Case{2, 65537, true},
                   Case{2, 134217728, true}, Case{3, 65552, true}, Case{4, 16777216, true}, Case{3, 0, true}}) {
        Bytes buffer = frameHeader(c.type, c.length);
        if (c.length == 0) {
            auto frame = taken(USBStreamFraming::decodeNext(buffer, c.authenticated));
            EXPECT_EQ(frame, (USBFrame{USBFrameType::mediaDatagram, {}}));
            EXPECT_TRUE(buffer.empty());
            continue;
        }
        EXPECT_EQ(taken(USBStreamFraming::decodeNext(buffer, c.authenticated)), std::nullopt)
            << int(c.type) << " " << c.length;
        EXPECT_EQ(buffer.size(), 5u);
    }
}

TEST(USBStreamFramingTest, WholeFramesComeOutInOrderAndAPartialOneStays) {
    Bytes buffer = USBStreamFraming::encode(USBFrameType::control, Bytes(65536, '{'));
    const Bytes keepalive = USBStreamFraming::encodeKeepalive();
    const Bytes partial = USBStreamFraming::encode(USBFrameType::keepalive, Bytes(64, 0));
    buffer.insert(buffer.end(), keepalive.begin(), keepalive.end());
    buffer.insert(buffer.end(), partial.begin(), partial.end() - 1);

    auto first = taken(USBStreamFraming::decodeNext(buffer, false));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, USBFrameType::control);
    EXPECT_EQ(first->payload.size(), 65536u);
    EXPECT_EQ(taken(USBStreamFraming::decodeNext(buffer, false)), (USBFrame{USBFrameType::keepalive, {}}));
    EXPECT_EQ(taken(USBStreamFraming::decodeNext(buffer, false)), std::nullopt);
    EXPECT_EQ(buffer, Bytes(partial.begin(), partial.end() - 1));
}

// The cursor form walks the same frames without changing the buffer; an
// error or an incomplete frame leaves the cursor where it was.
TEST(USBStreamFramingTest, CursorTakesFramesInPlace) {
    Bytes stream = USBStreamFraming::encode(USBFrameType::control, asBytes("{}"));
    for (int i = 0; i < 3; ++i) {
        const Bytes keepalive = USBStreamFraming::encodeKeepalive();
        stream.insert(stream.end(), keepalive.begin(), keepalive.end());
    }
    const Bytes media = USBStreamFraming::encode(USBFrameType::mediaDatagram, Bytes(3, 0xAA));
    stream.insert(stream.end(), media.begin(), media.end());

    const Bytes before = stream;
    size_t offset = 0;
    EXPECT_EQ(taken(USBStreamFraming::decodeNext(stream, offset, false)),
              (USBFrame{USBFrameType::control, toBytes("{}")}));
    EXPECT_EQ(offset, 7u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(taken(USBStreamFraming::decodeNext(stream, offset, false)), (USBFrame{USBFrameType::keepalive, {}}));
    }
    EXPECT_EQ(offset, 22u);
    auto refused = USBStreamFraming::decodeNext(stream, offset, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, -21);
    EXPECT_EQ(offset, 22u);
    EXPECT_EQ(taken(USBStreamFraming::decodeNext(ByteView(stream).first(stream.size() - 1), offset, true)),
              std::nullopt);
    EXPECT_EQ(offset, 22u);
    EXPECT_EQ(taken(USBStreamFraming::decodeNext(stream, offset, true)),
              (USBFrame{USBFrameType::mediaDatagram, Bytes(3, 0xAA)}));
    EXPECT_EQ(offset, stream.size());
    EXPECT_EQ(taken(USBStreamFraming::decodeNext(stream, offset, true)), std::nullopt);
    EXPECT_EQ(stream, before);
}

TEST(USBVideoFrameHeaderTest, LayoutAndFlags) {
    const auto header = USBVideoFrameHeader::make(0x01020304, 2, true, true, 9, 1, 0x0A0B0C0D, 0xDEADBEEF);
    EXPECT_EQ(header.frameFlags, 0x03);
    EXPECT_EQ(header.serialized(),
              (Bytes{0x01, 0x02, 0x03, 0x04, 0x02, 0x03, 0x09, 0x01, 0x0A, 0x0B, 0x0C, 0x0D, 0xDE, 0xAD, 0xBE, 0xEF}));
    const auto envelope = USBVideoFrameEnvelope::make(7, 1, false, true, 0, 1, 42, 1000, Bytes(20, 0xCC));
    EXPECT_FALSE(envelope.isKeyframe());
    EXPECT_TRUE(envelope.hasParameterSets());
    const Bytes wire = envelope.encode();
    ASSERT_EQ(wire.size(), 36u);
    EXPECT_EQ(USBVideoFrameEnvelope::decode(wire), envelope);
}

TEST(USBVideoFrameHeaderTest, DecodingNeedsRoomForATag) {
    Bytes wire = USBVideoFrameHeader::make(1, 1, false, false, 0, 1, 1, 1).serialized();
    wire[5] = 0xFF;
    wire.resize(31, 0xEE);
    EXPECT_EQ(USBVideoFrameHeader::decode(wire), std::nullopt);
    EXPECT_EQ(USBVideoFrameEnvelope::decode(wire), std::nullopt);
    wire.push_back(0xEE);
    EXPECT_EQ(USBVideoFrameHeader::decode(wire)->frameFlags, 0xFF);
    EXPECT_EQ(USBVideoFrameEnvelope::decodeHeader(wire), USBVideoFrameHeader::decode(wire));
    auto envelope = USBVideoFrameEnvelope::decode(wire);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->frameFlags, 0x03);
    EXPECT_EQ(envelope->ciphertextAndTag, Bytes(16, 0xEE));
}

}  // namespace
}  // namespace orvane
