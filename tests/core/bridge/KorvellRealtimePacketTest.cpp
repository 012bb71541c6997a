#include "core/bridge/KorvellRealtimePacket.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellFrameHeader.h"
#include "tests/core/bridge/support/WirePrinting.h"
#include "tests/core/crypto/support/Hex.h"

namespace orvane {
namespace {

using testing::fromHex;
using Packet = KorvellRealtimePacket;
namespace k = KorvellBridgeConstants;

const auto truncated = std::unexpected(KorvellWireError::truncatedPayload());

// One packet of every case, with texts where the case has them.
std::vector<Packet> everyCase() {
    return {
        {Packet::Move{1.0f, -1.0f, 16}},
        {Packet::Scroll{0.5f, -2.25f, 3, 1}},
        {Packet::Magnify{-0.125f, 2}},
        {Packet::Button{1, 2, 3}},
        {Packet::WinDrag{10.0f, -10.0f, 1.5f}},
        {Packet::TypeDelta{.backspaces = 2, .text = "héllo ✓", .pressReturn = true}},
        {Packet::KeyCombo{.spec = "cmd+shift+4", .repeatCount = 3}},
        {Packet::Heartbeat{.seq = 77, .clientTimeMs = 0x0102030405060708}},
        {Packet::Ack{.seq = 77,
                     .echoClientTimeMs = 99,
                     .frontAppName = "Finder",
                     .frontBundleID = "com.example.finder",
                     .trusted = true,
                     .transportWireCode = 4,
                     .frontWindowTitle = ""}},
        {Packet::GamepadState{1, 2, 0xA55A, 10, 250, -32768, 32767, -1, 1, 300, -300}},
        {Packet::GamepadRumble{200, 100, 250}},
        {Packet::Ignored{200}},
    };
}

TEST(KorvellRealtimePacketTest, MoveHasTheWorkedExampleBytes) {
    const Packet move{Packet::Move{1.0f, -1.0f, 16}};
    const Bytes wire = fromHex("01 3F800000 BF800000 0010");
    EXPECT_EQ(move.encodePayload(), wire);
    EXPECT_EQ(Packet::decodePayload(wire), move);
}

TEST(KorvellRealtimePacketTest, EveryCaseRoundTripsAndEveryPrefixIsTruncated) {
    for (const Packet& packet : everyCase()) {
        SCOPED_TRACE(static_cast<int>(packet.typeCode()));
        const auto wire = packet.encodePayload();
        ASSERT_TRUE(wire);
        EXPECT_EQ(Packet::decodePayload(*wire), packet);
        for (size_t length = 0; length < wire->size(); ++length) {
            SCOPED_TRACE(length);
            EXPECT_EQ(Packet::decodePayload(ByteView(*wire).first(length)), truncated);
        }
    }
}

TEST(KorvellRealtimePacketTest, FieldsSitAtTheirOffsetsBigEndian) {
    const struct {
        Packet packet;
        const char* hex;
    } rows[] = {
        {{Packet::TypeDelta{.backspaces = 0x0102, .text = "é", .pressReturn = true}}, "06 0102 01 0002 C3A9"},
        {{Packet::KeyCombo{.spec = "a", .repeatCount = 9}}, "07 09 0001 61"},
        {{Packet::Ack{.seq = 1,
                      .echoClientTimeMs = 2,
                      .frontAppName = "A",
                      .frontBundleID = "",
                      .trusted = true,
                      .transportWireCode = 5,
                      .frontWindowTitle = "T"}},
         "09 00000001 0000000000000002 01 05 0001 41 0000 0001 54"},
        {{Packet::GamepadState{.leftX = -32768}}, "1D 00 00 0000 00 00 8000 0000 0000 0000 0000 0000"},
        {{Packet::GamepadRumble{1, 2, 0x0304}}, "1E 01 02 0304"},
        {{Packet::Ignored{200}}, "C8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hex);
        EXPECT_EQ(row.packet.encodePayload(), fromHex(row.hex));
        EXPECT_EQ(Packet::decodePayload(fromHex(row.hex)), row.packet);
    }
}

TEST(KorvellRealtimePacketTest, AnAckWithoutTitleEndsAfterTheBundleID) {
    const Packet ack{Packet::Ack{.seq = 1, .frontAppName = "Mail", .frontBundleID = "com.x.mail"}};
    const auto wire = ack.encodePayload();
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->size(), 1u + 4 + 8 + 1 + 1 + (2 + 4) + (2 + 10));
    EXPECT_EQ(Packet::decodePayload(*wire), ack);

    Bytes lone = *wire;
    lone.push_back(0);  // one byte after the bundle ID: a title count cut short
    EXPECT_EQ(Packet::decodePayload(lone), truncated);
    Bytes emptyTitle = *wire;
    emptyTitle.insert(emptyTitle.end(), {0, 0, 0xFF});  // an empty title, then ignored bytes
    EXPECT_EQ(Packet::decodePayload(emptyTitle), ack);
}

TEST(KorvellRealtimePacketTest, RefusesNonFiniteFloatsBothWays) {
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto refused = std::unexpected(KorvellWireError::nonFiniteFloat());
    for (float bad : {infinity, -infinity, nan}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ((Packet{Packet::Move{0, bad, 1}}.encodePayload()), refused);
        EXPECT_EQ((Packet{Packet::Scroll{bad, 0, 0, 0}}.encodePayload()), refused);
        EXPECT_EQ((Packet{Packet::Magnify{bad, 0}}.encodePayload()), refused);
        EXPECT_EQ((Packet{Packet::WinDrag{0, 0, bad}}.encodePayload()), refused);
    }
    for (const char* dy : {"7F800000", "FF800000", "7FC00000", "7F800001"}) {
        SCOPED_TRACE(dy);
        EXPECT_EQ(Packet::decodePayload(fromHex(std::string("01 3F800000 ") + dy + " 0010")), refused);
    }
    Bytes out = {0xAA};
    EXPECT_EQ((Packet{Packet::Move{nan, 0, 1}}.appendPayload(out)), refused);
    EXPECT_EQ(out, Bytes{0xAA});
}

TEST(KorvellRealtimePacketTest, TextsMustFitTheirBytesAndBeUTF8) {
    EXPECT_EQ(Packet::decodePayload(fromHex("06 0000 00 0005 61626364")), truncated);
    EXPECT_EQ(Packet::decodePayload(fromHex("06 0000 00 0002 C328")), std::unexpected(KorvellWireError::invalidUTF8()));
    EXPECT_EQ(Packet::decodePayload(fromHex("07 01 0003 EDA080")),  // a surrogate
              std::unexpected(KorvellWireError::invalidUTF8()));
    EXPECT_EQ((Packet{Packet::KeyCombo{.spec = "\xC3\x28"}}.encodePayload()),
              std::unexpected(KorvellWireError::invalidUTF8()));
}

TEST(KorvellRealtimePacketTest, ATextBeyondSixteenBitsIsRefusedNeverCut) {
    const std::string longest(Packet::maxTextBytes, 'a');
    const auto fits = Packet{Packet::TypeDelta{.text = longest}}.encodePayload();
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->size(), 6u + longest.size());
    EXPECT_EQ(Packet::decodePayload(*fits), (Packet{Packet::TypeDelta{.text = longest}}));
    EXPECT_EQ((Packet{Packet::TypeDelta{.text = longest + "a"}}.encodePayload()),
              std::unexpected(KorvellWireError::textTooLong(65536)));
    EXPECT_EQ((Packet{Packet::Ack{.frontWindowTitle = longest + "é"}}.encodePayload()),
              std::unexpected(KorvellWireError::textTooLong(65537)));
}

TEST(KorvellRealtimePacketTest, BooleansReadAnyNonZeroByteAsTrue) {
    const auto decoded = Packet::decodePayload(fromHex("06 0001 07 0000"));
    const Packet expected{Packet::TypeDelta{.backspaces = 1, .text = "", .pressReturn = true}};
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(decoded->encodePayload(), fromHex("06 0001 01 0000"));
}

TEST(KorvellRealtimePacketTest, UnknownTypesAreIgnoredWhateverFollows) {
    for (uint8_t code : {0, 10, 28, 31, 255}) {
        SCOPED_TRACE(static_cast<int>(code));
        EXPECT_EQ(Packet::decodePayload(Bytes{code}), (Packet{Packet::Ignored{code}}));
        EXPECT_EQ(Packet::decodePayload(Bytes{code, 1, 2, 3}), (Packet{Packet::Ignored{code}}));
    }
    EXPECT_EQ(Packet::decodePayload({}), truncated);
}

TEST(KorvellRealtimePacketTest, TrailingBytesAfterAPacketAreIgnored) {
    const Packet heartbeat{Packet::Heartbeat{.seq = 5, .clientTimeMs = 6}};
    Bytes wire = *heartbeat.encodePayload();
    wire.insert(wire.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(Packet::decodePayload(wire), heartbeat);
}

TEST(KorvellRealtimePacketTest, SealedFrameIsHeaderThenSealedPayloadInOneBuffer) {
    const auto key = *KorvellBridgeCrypto::deriveUDPSessionKey(KorvellBridgeCrypto::generateSecretBase64());
    const Packet rumble{Packet::GamepadRumble{255, 0, 500}};
    const auto frame = rumble.sealFrame(0xABCDEF, 42, key, k::serverToClientSalt);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 19u + 5 + 16);
    const auto header = KorvellFrameHeader::parse(*frame);
    EXPECT_EQ(header, (KorvellFrameHeader{.deviceIDHash = 0xABCDEF, .seq = 42}));
    const ByteView whole(*frame);
    const auto payload =
        KorvellBridgeCrypto::openUDP(whole.subspan(19), key, {k::serverToClientSalt, 42}, whole.first(19));
    ASSERT_TRUE(payload);
    EXPECT_EQ(Packet::decodePayload(*payload), rumble);

    EXPECT_EQ((Packet{Packet::Move{0, std::numeric_limits<float>::infinity(), 0}}.sealFrame(1, 1, key, 0)),
              std::unexpected(KorvellWireError::nonFiniteFloat()));
}

}  // namespace
}  // namespace orvane
