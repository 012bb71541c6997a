#include "core/control/ControlFraming.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/common/Base64.h"
#include "core/common/ByteOrder.h"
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

// Long string values are read where they lie in the frame instead of being
// copied into the JSON tree: whatever their shape, the message comes out as
// it went in, from a plain or a sealed frame, opened in place or not.
TEST_F(ControlMessageFramingTest, LongFieldsComeOutAsTheyWentIn) {
    Bytes data(9000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::string escaped;
    for (int i = 0; i < 800; ++i) escaped += "q\"b\\\n\x01\u00e9";
    const std::vector<ControlMessage> messages = {
        ControlMessage::UploadFileToMac{
            .destinationDirectory = "/Volumes/Ext", .fileName = "a.bin", .data = data, .openAfterSave = true},
        // Long text that looks like base64, or is none, with and without escapes.
        ControlMessage::ClipboardText{.text = std::string(6000, 'A'), .changeCount = 3},
        ControlMessage::ClipboardText{.text = std::string(5000, 'x') + "\u00e9", .changeCount = 4},
        ControlMessage::ClipboardText{.text = escaped, .changeCount = 5},
        ControlMessage::UploadFileToMac{.destinationDirectory = std::string(4096, '/'),
                                        .fileName = std::string(5000, 'n'),
                                        .data = Bytes(3072, 0xFF),
                                        .openAfterSave = false},
        ControlMessage::ClipboardImage{.data = Bytes(4095, 0), .mimeType = "image/png", .changeCount = 6},
    };
    for (const ControlMessage& message : messages) {
        for (const bool sealed : {false, true}) {
            SCOPED_TRACE(std::string(message.caseName()) + (sealed ? " sealed" : " plain"));
            const auto frame = sealed ? ControlFraming::encodeEncrypted(message, crypto, {.isHostToClient = true})
                                      : ControlFraming::encode(message);
            ASSERT_TRUE(frame);
            Bytes copy = *frame;
            auto fromCopy = lenient(copy);
            ASSERT_TRUE(fromCopy && *fromCopy) << (fromCopy ? "nothing" : fromCopy.error().description());
            EXPECT_EQ(**fromCopy, message);
            Bytes inPlace = *frame;
            size_t offset = 0;
            auto opened =
                ControlFraming::decodeNextLenientInPlace(inPlace, offset, {.crypto = &crypto, .isHostToClient = true});
            ASSERT_TRUE(opened && *opened) << (opened ? "nothing" : opened.error().description());
            EXPECT_EQ(**opened, message);
            EXPECT_EQ(offset, frame->size());
        }
    }
}

// A long string where the message wants something else, or base64 that is not
// canonical, is refused as when the whole text is parsed as a tree (a receiver
// skips an object that is no message it knows); a long key is only a key.
TEST_F(ControlMessageFramingTest, LongStringsOfTheWrongShapeAreTreatedAsBefore) {
    const std::string longBase64(4096, 'A');
    enum class Outcome { message, skipped, error };
    const std::vector<std::pair<std::string, Outcome>> cases = {
        {R"({"uploadFileToMac":{"destinationDirectory":"","fileName":"f","data":")" + longBase64 +
             R"(AB==","openAfterSave":false}})",
         Outcome::skipped},
        {R"({"uploadFileToMac":{"destinationDirectory":"","fileName":"f","data":")" + longBase64 +
             R"(\/AA=","openAfterSave":false}})",
         Outcome::message},
        {R"({"clipboardText":{"text":"t","changeCount":")" + longBase64 + R"("}})", Outcome::skipped},
        {R"({"clipboardText":{")" + longBase64 + R"(":")" + longBase64 + R"(","text":"t","changeCount":1}})",
         Outcome::message},
        {R"({"clipboardText":{"text":")" + longBase64 + R"(","changeCount":1,"x":[")" + longBase64 + R"("]}})",
         Outcome::message},
        {R"([")" + longBase64 + R"("])", Outcome::error},
        // Bytes the parser refuses inside a string: ill-formed UTF-8, a raw control character.
        {R"({"clipboardText":{"text":")" + longBase64 + "\xFF" + R"(","changeCount":1}})", Outcome::error},
        {R"({"clipboardText":{"text":")" + longBase64 + "\x01" + R"(","changeCount":1}})", Outcome::error},
        {R"({"clipboardText":{"text":")" + longBase64 + R"(","changeCount":1})", Outcome::error},
    };
    for (const auto& [text, outcome] : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        const auto whole = ControlMessage::decode(text);
        Bytes frame = plain(text);
        size_t offset = 0;
        const auto lifted = ControlFraming::decodeNextLenientInPlace(frame, offset, {});
        switch (outcome) {
            case Outcome::message:
                ASSERT_TRUE(whole) << whole.error().description;
                ASSERT_TRUE(lifted && *lifted) << (lifted ? "skipped" : lifted.error().description());
                EXPECT_EQ(**lifted, *whole);
                break;
            case Outcome::skipped:
                EXPECT_FALSE(whole);
                ASSERT_TRUE(lifted);
                EXPECT_FALSE(*lifted);
                break;
            case Outcome::error:
                ASSERT_FALSE(whole);
                ASSERT_FALSE(lifted);
                EXPECT_EQ(lifted.error(), ControlFramingError{whole.error()});
                break;
        }
    }
}

// An authenticated peer's frame is bounded by the largest upload the host
// saves, as base64 inside its message; a 127 MiB frame is none.
TEST(ControlFramingBoundTest, TheLargestUploadFitsAndA127MiBFrameIsRefusedFromItsLengthWord) {
    const int64_t largestBase64 =
        static_cast<int64_t>(base64Encode(Bytes(static_cast<size_t>(ControlFraming::largestUploadBytes))).size());
    // Room for a full path and file name besides.
    EXPECT_GT(ControlFraming::authenticatedMaxFrameBytes, largestBase64 + 4096 + 1024 + 21);
    Bytes header;
    appendBigEndian(header, uint32_t{127 * 1024 * 1024} | ControlFraming::encryptedLengthFlag);
    size_t offset = 0;
    const auto refused = ControlFraming::decodeNextLenientInPlace(
        header, offset, {.maxFrameBytes = ControlFraming::authenticatedMaxFrameBytes});
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().wire(), nullptr);
    EXPECT_EQ(refused.error().wire()->code, ControlFraming::frameSizeInvalid);
    EXPECT_EQ(offset, 0u);
}

}  // namespace
}  // namespace orvane
