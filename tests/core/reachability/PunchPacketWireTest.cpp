#include "core/reachability/PunchPacketWire.h"

#include <gtest/gtest.h>

#include "core/wire/PacketHeader.h"
#include "platform/runtime/VirtualClock.h"

namespace orvane {
namespace punch_packet_wire_test {
namespace {

using namespace std::chrono_literals;

// Secret bytes 00..1F; nonce A0..AF; role 1, flags 0, 1,700,000,000 s in µs.
const std::string secret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const Bytes nonce = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
constexpr uint64_t timestampUs = 1'700'000'000'000'000;

// The MAC half is the first 16 bytes of
//   printf 'orvane-punch-mac1' + nonce + 01 00 + 00060a24181e4000 |
//   openssl dgst -sha256 -mac HMAC -macopt hexkey:000102...1f
// = 2d1b484d41ecf811411f3d44027a43f0 d0aded77284a309b2454dfa63dfebe5b.
const Bytes expectedPacket = {
    0x4F, 0x56, 0x50, 0x31,                                                                          // "OVP1"
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  // nonce
    0x01, 0x00,                                                                                      // role, flags
    0x00, 0x06, 0x0A, 0x24, 0x18, 0x1E, 0x40, 0x00,                                                  // timestamp
    0x2D, 0x1B, 0x48, 0x4D, 0x41, 0xEC, 0xF8, 0x11, 0x41, 0x1F, 0x3D, 0x44, 0x02, 0x7A, 0x43, 0xF0,  // MAC
};

// A clock whose wall time is exactly the packet's timestamp.
VirtualClock clockAtPacketTime() { return VirtualClock(VirtualClock::defaultStartMonotonicNs, 1'700'000'000'000); }

TEST(PunchPacketWireTest, BuildsTheIndependentlyComputedPacketAndVerifiesIt) {
    const auto packet = PunchPacketWire::build(secret, nonce, PunchPacketWire::hostRole, 0, timestampUs);
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, expectedPacket);
    const auto clock = clockAtPacketTime();
    const auto fields = PunchPacketWire::verify(*packet, secret, 300s, clock);
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields,
              (PunchPacketWire::Fields{.sessionNonce = nonce, .role = 1, .flags = 0, .timestampUs = timestampUs}));

    Bytes longer = *packet;
    longer.push_back(0xEE);
    EXPECT_TRUE(PunchPacketWire::verify(longer, secret, 300s, clock)) << "bytes after the 46th are ignored";
    EXPECT_FALSE(PunchPacketWire::verify(ByteView(*packet).first(45), secret, 300s, clock));
}

TEST(PunchPacketWireTest, AnyFlippedByteFailsVerification) {
    const auto clock = clockAtPacketTime();
    for (size_t at = 0; at < expectedPacket.size(); ++at) {
        SCOPED_TRACE(at);
        Bytes packet = expectedPacket;
        packet[at] ^= 0x01;
        EXPECT_FALSE(PunchPacketWire::verify(packet, secret, 300s, clock));
        EXPECT_FALSE(PunchPacketWire::verify(packet, secret, 0s, clock));
    }
}

TEST(PunchPacketWireTest, AcceptsExactlyThreeHundredSecondsEitherWay) {
    VirtualClock clock = clockAtPacketTime();
    struct Case {
        int64_t offsetUs;
        bool accepted;
    };
    for (const Case c : {Case{300'000'000, true}, Case{-300'000'000, true}, Case{300'000'001, false},
                         Case{-300'000'001, false}, Case{0, true}}) {
        SCOPED_TRACE(c.offsetUs);
        const auto packet =
            PunchPacketWire::build(secret, nonce, PunchPacketWire::clientRole, 0,
                                   static_cast<uint64_t>(static_cast<int64_t>(timestampUs) + c.offsetUs));
        ASSERT_TRUE(packet);
        EXPECT_EQ(PunchPacketWire::verify(*packet, secret, PunchPacketWire::defaultMaxAge, clock).has_value(),
                  c.accepted);
        EXPECT_TRUE(PunchPacketWire::verify(*packet, secret, 0s, clock)) << "no age check at 0";
    }
}

TEST(PunchPacketWireTest, RefusesBadNoncesAndSecrets) {
    const auto clock = clockAtPacketTime();
    EXPECT_FALSE(PunchPacketWire::build(secret, Bytes(15, 1), 1, 0, timestampUs));
    EXPECT_FALSE(PunchPacketWire::build(secret, Bytes(17, 1), 1, 0, timestampUs));
    const std::string fifteenByteSecret = "AAECAwQFBgcICQoLDA0O";
    for (const std::string& bad : {fifteenByteSecret, std::string("not base64!"), std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(PunchPacketWire::build(bad, nonce, 1, 0, timestampUs));
        EXPECT_FALSE(PunchPacketWire::verify(expectedPacket, bad, 300s, clock));
    }
    EXPECT_FALSE(PunchPacketWire::verify(expectedPacket, "EBESExQVFhcYGRobHB0eHw==", 300s, clock)) << "other key";
}

TEST(PunchPacketWireTest, FindsThePacketInsideProbeDatagramsOnly) {
    Bytes probe = PacketHeader::make(PacketChannel::probe, {}, 0, 46, 0, 7).serialize();
    probe.insert(probe.end(), expectedPacket.begin(), expectedPacket.end());
    const auto payload = PunchPacketWire::probePayload(probe);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(std::equal(payload->begin(), payload->end(), expectedPacket.begin(), expectedPacket.end()));

    Bytes truncated(probe.begin(), probe.end() - 1);
    EXPECT_EQ(PunchPacketWire::probePayload(truncated)->size(), 45u) << "the shorter of datagram and header";
    Bytes video = PacketHeader::make(PacketChannel::video, {}, 0, 46, 0, 7).serialize();
    video.insert(video.end(), expectedPacket.begin(), expectedPacket.end());
    EXPECT_FALSE(PunchPacketWire::probePayload(video));
    EXPECT_FALSE(PunchPacketWire::probePayload(expectedPacket));
}

TEST(RelayFrameTest, WrapsWithASixteenByteTokenOnly) {
    const Bytes payload = {1, 2, 3};
    const auto frame = RelayFrame::wrap(payload, nonce);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 23u);
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 4), (Bytes{0x4F, 0x56, 0x52, 0x01}));
    EXPECT_EQ(Bytes(frame->begin() + 4, frame->begin() + 20), nonce);
    EXPECT_FALSE(RelayFrame::wrap(payload, Bytes(15, 0)));
    EXPECT_FALSE(RelayFrame::isFrame(*frame)) << "under 36 bytes";
    EXPECT_TRUE(RelayFrame::isFrame(*RelayFrame::wrap(Bytes(16, 0), nonce)));
}

}  // namespace
}  // namespace punch_packet_wire_test
}  // namespace orvane
