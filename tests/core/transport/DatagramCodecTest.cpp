#include "core/transport/DatagramCodec.h"

#include <gtest/gtest.h>

#include "core/common/ByteOrder.h"
#include "support/MediaTestFrames.h"

namespace orvane {
namespace {

using namespace testing_media;

const PacketChannel allChannels[] = {
    PacketChannel::video,   PacketChannel::audio, PacketChannel::input,    PacketChannel::cursor,
    PacketChannel::control, PacketChannel::ping,  PacketChannel::pong,     PacketChannel::nack,
    PacketChannel::fec,     PacketChannel::probe, PacketChannel::probeAck,
};

class DatagramCodecTest : public ::testing::Test {
  protected:
    const PairingCrypto crypto = PairingCrypto::make(PairingCrypto::generateSecretKeyBase64(), Bytes(32, 0x77)).value();
    const DatagramCodec host{crypto, DatagramCodec::Side::host};
    const DatagramCodec client{crypto, DatagramCodec::Side::client};
};

// Every datagram of a frame with parity, as the fragmenter built it, opens at
// the client with its header (now sealed) and its plaintext payload.
TEST_F(DatagramCodecTest, OpensWhatTheFragmenterSealed) {
    auto packets = fragmentFrame({.frameID = 9, .bytes = 5000, .isKeyframe = true, .fecRatio = 0.5});
    ASSERT_EQ(packets.size(), 5u + 3u);
    Bytes scratch(65535);
    for (FragmentedPacket& packet : packets) {
        PacketHeader expected = packet.header;
        expected.flags.insert(PacketFlags::encrypted);
        expected.payloadLength = static_cast<uint16_t>(expected.payloadLength + PairingCrypto::tagSize);
        const Bytes plaintext(packet.payload().begin(), packet.payload().end());
        const Bytes datagram = host.seal(std::move(packet)).value();

        EXPECT_EQ(client.open(datagram).value(), (OpenedDatagram{.header = expected, .payload = plaintext}));
        const auto view = client.openInto(datagram, scratch).value();
        EXPECT_EQ(view.header, expected);
        EXPECT_EQ(Bytes(view.payload.begin(), view.payload.end()), plaintext);
        EXPECT_EQ(host.open(datagram).error(), DatagramOpenError::authenticationFailure) << "its own direction";
    }
}

// Any channel, both directions, empty payloads included.
TEST_F(DatagramCodecTest, SealsAndOpensEveryChannelBothWays) {
    for (PacketChannel channel : allChannels) {
        for (size_t size : {size_t{0}, size_t{1}, size_t{1200}}) {
            SCOPED_TRACE(std::string(toString(channel)) + " " + std::to_string(size));
            const PacketHeader header =
                PacketHeader::make(channel, PacketFlags{PacketFlags::reliable}, 3, 0, 0x01020304, 0xA0B0C0D0);
            const Bytes plaintext = patternFrame(size);
            const Bytes fromClient = client.seal(header, plaintext).value();
            ASSERT_EQ(fromClient.size(), PacketHeader::byteSize + size + PairingCrypto::tagSize);
            const auto opened = host.open(fromClient).value();
            EXPECT_EQ(opened.payload, plaintext);
            EXPECT_EQ(opened.header.channel, channel);
            EXPECT_EQ(opened.header.flags, PacketFlags{PacketFlags::reliable | PacketFlags::encrypted});
            EXPECT_EQ(opened.header.payloadLength, size + PairingCrypto::tagSize);
            EXPECT_EQ(opened.header.sequence, 0x01020304u);
            EXPECT_EQ(opened.header.timestampUs, 0xA0B0C0D0u);
            EXPECT_EQ(client.open(host.seal(header, plaintext).value()).value().payload, plaintext);
        }
    }
}

// Each way a received datagram can be wrong, and the answer.
TEST_F(DatagramCodecTest, RefusesDatagramsThatDoNotMatchTheirSeal) {
    const PacketHeader header = PacketHeader::make(PacketChannel::input, {}, 1, 0, 500, 0);
    const Bytes good = client.seal(header, patternFrame(40)).value();
    ASSERT_TRUE(host.open(good));

    auto patched = [&](size_t at, uint8_t value) {
        Bytes datagram = good;
        datagram[at] = value;
        return datagram;
    };
    auto withLength = [&](size_t length) {
        Bytes datagram = good;
        storeBigEndian(datagram.data() + 6, static_cast<uint16_t>(length));
        return datagram;
    };
    Bytes truncated = good;
    truncated.pop_back();
    Bytes shortSeal = client.seal(header, {}).value();
    storeBigEndian(shortSeal.data() + 6, uint16_t{15});
    shortSeal.pop_back();

    struct Case {
        const char* what;
        Bytes datagram;
        DatagramOpenError error;
    } const cases[] = {
        {"header claims one byte more", withLength(56 + 1), DatagramOpenError::lengthMismatch},
        {"header claims one byte fewer", withLength(56 - 1), DatagramOpenError::lengthMismatch},
        {"a byte cut off", truncated, DatagramOpenError::lengthMismatch},
        {"another channel", patched(3, rawValue(PacketChannel::cursor)), DatagramOpenError::authenticationFailure},
        {"another epoch", patched(5, 2), DatagramOpenError::authenticationFailure},
        {"another sequence", patched(11, 0xF5), DatagramOpenError::authenticationFailure},
        {"ciphertext altered", patched(20, good[20] ^ 1), DatagramOpenError::authenticationFailure},
        {"tag altered", patched(good.size() - 1, good.back() ^ 1), DatagramOpenError::authenticationFailure},
        {"not flagged encrypted", patched(4, 0), DatagramOpenError::notSealed},
        {"unknown channel", patched(3, 0), DatagramOpenError::malformedHeader},
        {"wrong magic", patched(0, 'X'), DatagramOpenError::malformedHeader},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 15), DatagramOpenError::malformedHeader},
        {"payload shorter than a tag", shortSeal, DatagramOpenError::tooShortForTag},
    };
    Bytes scratch(65535);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.open(c.datagram).error(), c.error);
        EXPECT_EQ(host.openInto(c.datagram, scratch).error(), c.error);
    }
    Bytes small(39);
    EXPECT_EQ(host.openInto(good, small).error(), DatagramOpenError::bufferTooSmall);
    EXPECT_EQ(message(DatagramOpenError::lengthMismatch), "The datagram's length differs from its header's.");
}

}  // namespace
}  // namespace orvane
