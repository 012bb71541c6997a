#include "core/control/ControlFraming.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/control/USBControlFraming.h"

namespace orvane {
namespace {

const ControlMessage heartbeat = ControlMessage::Heartbeat{42};

Bytes plain(std::string_view text) { return *ControlFraming::encodePlainPayload(text); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

bool isDecodingError(const ControlFraming::NextMessage& result) {
    return !result && std::holds_alternative<json::DecodingError>(result.error().cause);
}

class ControlMessageFramingTest : public ::testing::Test {
  protected:
    PairingCrypto crypto = *PairingCrypto::make(PairingCrypto::generateSecretKeyBase64(), Bytes(32, 1));

    ControlFraming::NextMessage lenient(Bytes& buffer) {
        return ControlFraming::decodeNextLenient(buffer, {.crypto = &crypto, .isHostToClient = true});
    }
};

TEST_F(ControlMessageFramingTest, PlainAndSealedMessagesRoundTrip) {
    Bytes buffer = *ControlFraming::encode(heartbeat);
    const std::string text = *heartbeat.encode();
    EXPECT_EQ(buffer, plain(text));
    auto strict = ControlFraming::decodeNext(buffer, 65536);
    ASSERT_TRUE(strict && *strict);
    EXPECT_EQ(**strict, heartbeat);
    EXPECT_TRUE(buffer.empty());

    buffer = *ControlFraming::encodeEncrypted(heartbeat, crypto, {.sequence = 9, .epoch = 1, .isHostToClient = true});
    auto opened = lenient(buffer);
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ(**opened, heartbeat);
}

TEST_F(ControlMessageFramingTest, StrictDecoderRemovesAFrameThatIsNoMessage) {
    Bytes buffer = concat({plain(R"({"noSuchCase":{}})"), *ControlFraming::encode(heartbeat)});
    EXPECT_TRUE(isDecodingError(ControlFraming::decodeNext(buffer, 65536)));
    auto next = ControlFraming::decodeNext(buffer, 65536);
    ASSERT_TRUE(next && *next);
    EXPECT_EQ(**next, heartbeat);
}

// Objects that are no message are passed over; anything else that is not a
// message is an error, raised after its frame was removed.
TEST_F(ControlMessageFramingTest, LenientDecoderSkipsOnlyJsonObjects) {
    Bytes buffer = concat({plain(R"({"noSuchCase":{"x":1}})"), plain(R"({"heartbeat":{"timestampUs":-1}})"),
                           plain(R"({"heartbeat":{},"pauseStream":{}})"), *ControlFraming::encode(heartbeat)});
    auto message = lenient(buffer);
    ASSERT_TRUE(message && *message) << (message ? "skipped everything" : message.error().description());
    EXPECT_EQ(**message, heartbeat);
    EXPECT_TRUE(buffer.empty());

    buffer = plain(R"({"noSuchCase":{}})");
    auto nothing = lenient(buffer);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, std::nullopt);
    EXPECT_TRUE(buffer.empty());

    for (std::string_view text : {"[1,2]", "\"heartbeat\"", "17", "null", "not json", "{\"heartbeat\":"}) {
        Bytes refused = concat({plain(text), *ControlFraming::encode(heartbeat)});
        EXPECT_TRUE(isDecodingError(lenient(refused))) << text;
        EXPECT_EQ(refused, *ControlFraming::encode(heartbeat)) << text;
    }

    Bytes emptySealed =
        *ControlFraming::encodeEncryptedPayload({}, crypto, {.sequence = 1, .epoch = 1, .isHostToClient = true});
    EXPECT_TRUE(isDecodingError(lenient(emptySealed)));
}

// The cursor form reads frame after frame in place: it consumes exactly what
// the buffer form erases, stops at an incomplete frame or an error without
// moving, and never touches the bytes.
TEST_F(ControlMessageFramingTest, CursorTakesFramesInPlace) {
    const ControlMessage stop = ControlMessage::StopStream{};
    const Bytes sealedStop = *ControlFraming::encodeEncrypted(stop, crypto, {.sequence = 2, .isHostToClient = true});
    const Bytes stream = concat({*ControlFraming::encode(heartbeat), plain("{}"), plain("{}"), sealedStop, plain("[1]"),
                                 plain(R"({"heartbeat":)")});
    const ControlFraming::ReceiveOptions options{.crypto = &crypto, .isHostToClient = true};

    size_t offset = 0;
    std::vector<size_t> stops;
    auto next = [&] {
        auto result = ControlFraming::decodeNextLenient(stream, offset, options);
        stops.push_back(offset);
        return result;
    };
    EXPECT_EQ(next().value(), heartbeat);
    EXPECT_EQ(next().value(), stop);  // both empty objects passed over in the same call
    EXPECT_TRUE(isDecodingError(next()));
    EXPECT_TRUE(isDecodingError(next()));
    EXPECT_EQ(next().value(), std::nullopt);
    EXPECT_EQ(offset, stream.size());

    // The buffer form, call by call, leaves exactly what the cursor had left.
    Bytes buffer = stream;
    for (size_t stop : stops) {
        (void)lenient(buffer);
        EXPECT_EQ(buffer, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(stop), stream.end())) << stop;
    }

    // An incomplete frame and a framing error leave the cursor where it was.
    const Bytes cut(stream.begin(), stream.begin() + 5);
    size_t at = 0;
    EXPECT_EQ(ControlFraming::decodeNext(cut, at, 65536).value(), std::nullopt);
    EXPECT_EQ(at, 0u);
    const Bytes tooLong = concat({plain("{}"), plain(std::string(101, ' '))});
    at = 0;
    EXPECT_FALSE(ControlFraming::decodeNextLenient(tooLong, at, {.maxFrameBytes = 100}));
    EXPECT_EQ(at, 6u);
    EXPECT_EQ(ControlFraming::takeNextPlainFrameText(tooLong, at, 200).value(), std::string(101, ' '));
    EXPECT_EQ(at, tooLong.size());
}

// A buffer of tens of thousands of frames that are no message is passed over
// in one call, and the message behind them still comes out.
TEST_F(ControlMessageFramingTest, ManySkippedFramesInOneBuffer) {
    const Bytes empty = plain("{}");
    Bytes buffer;
    buffer.reserve(empty.size() * 50'000 + 64);
    for (int i = 0; i < 50'000; ++i) buffer.insert(buffer.end(), empty.begin(), empty.end());
    const Bytes last = *ControlFraming::encode(heartbeat);
    buffer.insert(buffer.end(), last.begin(), last.end());
    EXPECT_EQ(lenient(buffer).value(), heartbeat);
    EXPECT_TRUE(buffer.empty());
}

TEST_F(ControlMessageFramingTest, EncodingFailuresArePassedOn) {
    const ControlMessage bad = ControlMessage::HostStats{.encodeMs = std::numeric_limits<double>::quiet_NaN()};
    for (auto result :
         {ControlFraming::encode(bad), ControlFraming::encodeEncrypted(bad, crypto, {.sequence = 1, .epoch = 1})}) {
        ASSERT_FALSE(result);
        EXPECT_TRUE(std::holds_alternative<json::EncodingError>(result.error().cause));
    }
}

TEST_F(ControlMessageFramingTest, WholeMessagesDecodeAsOnePlainFrame) {
    const std::string text = *heartbeat.encode();
    EXPECT_EQ(ControlFraming::decodeWholeMessageLenient(asBytes(text)).value(), heartbeat);
    EXPECT_EQ(ControlFraming::decodeWholeMessageLenient(asBytes(R"({"later":{}})")).value(), std::nullopt);
    EXPECT_TRUE(isDecodingError(ControlFraming::decodeWholeMessageLenient(asBytes("[]"))));
    auto empty = ControlFraming::decodeWholeMessageLenient({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().description(), "Control frame size invalid (0 bytes, limit 134217728)");
}

TEST(USBControlFramesTest, BareJsonBothWays) {
    const Bytes frame = *USBControlFraming::encodeControl(heartbeat);
    const std::string text = *heartbeat.encode();
    EXPECT_EQ(frame, USBStreamFraming::encode(USBFrameType::control, asBytes(text)));
    Bytes buffer = frame;
    auto taken = USBStreamFraming::decodeNext(buffer, false);
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ(USBControlFraming::decodeControlPayloadLenient((*taken)->payload).value(), heartbeat);
    EXPECT_EQ(USBControlFraming::decodeControlPayloadLenient(asBytes(R"({"later":{}})")).value(), std::nullopt);
    EXPECT_TRUE(isDecodingError(USBControlFraming::decodeControlPayloadLenient(asBytes("[1]"))));
}

}  // namespace
}  // namespace orvane
