#include "core/control/ControlFraming.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "core/common/ByteOrder.h"

namespace orvane {
namespace control_framing_test {
namespace {

Bytes plainFrame(std::string_view text) { return *ControlFraming::encodePlainPayload(text); }

Bytes lengthWord(uint32_t word) {
    Bytes out;
    appendBigEndian(out, word);
    return out;
}

class ControlFramingTest : public ::testing::Test {
  protected:
    PairingCrypto crypto = *PairingCrypto::make(PairingCrypto::generateSecretKeyBase64(), Bytes(32, 0x5A));

    Bytes sealed(std::string_view text, uint32_t sequence, uint8_t epoch = 1, bool hostToClient = true) {
        return *ControlFraming::encodeEncryptedPayload(
            asBytes(text), crypto, {.sequence = sequence, .epoch = epoch, .isHostToClient = hostToClient});
    }

    ControlFraming::NextText lenient(Bytes& buffer, int64_t limit = ControlFraming::defaultMaxFrameBytes,
                                     bool requireEncrypted = false, const ControlFraming::SequenceCheck& check = {},
                                     bool hostToClient = true) {
        return ControlFraming::takeNextFrameText(buffer, {.maxFrameBytes = limit,
                                                          .crypto = &crypto,
                                                          .isHostToClient = hostToClient,
                                                          .requireEncrypted = requireEncrypted,
                                                          .acceptSequence = check});
    }
};

// The text taken, or nothing while waiting; an error fails the test.
std::optional<std::string> taken(const ControlFraming::NextText& result) {
    if (!result) {
        ADD_FAILURE() << "unexpected error: " << result.error().description();
        return std::nullopt;
    }
    return *result;
}

void expectWireError(const ControlFraming::NextText& result, int code, const std::string& description) {
    ASSERT_FALSE(result.has_value()) << "expected error " << code;
    const WireError* wire = result.error().wire();
    ASSERT_NE(wire, nullptr) << result.error().description();
    EXPECT_EQ(*wire, (WireError{"OrvaneCore", code, description}));
    EXPECT_EQ(result.error().description(), description);
}

TEST_F(ControlFramingTest, PlainFrameLayoutAndRoundTrip) {
    const Bytes frame = plainFrame("{\"a\":1}");
    EXPECT_EQ(frame, (Bytes{0, 0, 0, 7, '{', '"', 'a', '"', ':', '1', '}'}));
    for (bool strict : {true, false}) {
        Bytes buffer = frame;
        auto text = strict ? ControlFraming::takeNextPlainFrameText(buffer, 100) : lenient(buffer, 100);
        ASSERT_TRUE(text && *text) << strict;
        EXPECT_EQ(**text, "{\"a\":1}");
        EXPECT_TRUE(buffer.empty());
    }
}

TEST_F(ControlFramingTest, SealedFrameLayout) {
    const Bytes frame = sealed("{}", 0x01020304, 7);
    ASSERT_EQ(frame.size(), 4u + 5 + 2 + 16);
    EXPECT_EQ(readBigEndianUInt32(frame, 0), 0x80000000u | 23);
    EXPECT_EQ(readBigEndianUInt32(frame, 4), 0x01020304u);
    EXPECT_EQ(frame[8], 7);
    auto opened = crypto.open(ByteView(frame).subspan(9), PacketChannel::control, 0x01020304, 7, true);
    EXPECT_EQ(opened, toBytes("{}"));
}

// Every prefix of a frame waits without touching the buffer; the whole frame
// yields its text.
TEST_F(ControlFramingTest, IncompleteFramesStayBuffered) {
    for (const Bytes& frame : {plainFrame("{\"x\":true}"), sealed("{\"x\":true}", 9)}) {
        for (size_t cut = 0; cut < frame.size(); ++cut) {
            Bytes buffer(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
            const Bytes before = buffer;
            auto result = lenient(buffer);
            ASSERT_TRUE(result) << cut << ": " << result.error().description();
            EXPECT_EQ(*result, std::nullopt) << cut;
            EXPECT_EQ(buffer, before) << cut;
        }
        Bytes buffer = frame;
        EXPECT_EQ(taken(lenient(buffer)), "{\"x\":true}");
    }
    Bytes fourBytes = {0, 0, 0, 5};
    EXPECT_EQ(taken(ControlFraming::takeNextPlainFrameText(fourBytes, 100)), std::nullopt);
    EXPECT_EQ(fourBytes, (Bytes{0, 0, 0, 5}));
}

// The length word alone is enough to refuse a frame; nothing is consumed.
TEST_F(ControlFramingTest, SizeLimits) {
    struct Case {
        const char* what;
        uint32_t word;
        int64_t limit;
        bool refused;
        std::string description;
    };
    const Case cases[] = {
        {"zero length", 0, 65536, true, "Control frame size invalid (0 bytes, limit 65536)"},
        {"at the limit", 65536, 65536, false, ""},
        {"one above", 65537, 65536, true, "Control frame size invalid (65537 bytes, limit 65536)"},
        {"limit 0 acts as 1", 1, 0, false, ""},
        {"limit -5 acts as 1", 2, -5, true, "Control frame size invalid (2 bytes, limit 1)"},
        {"sealed zero", 0x80000000, 65536, true, "Control frame size invalid (0 bytes, limit 65536)"},
        {"sealed above", 0x80010001, 65536, true, "Control frame size invalid (65537 bytes, limit 65536)"},
    };
    for (const auto& c : cases) {
        for (bool strict : {true, false}) {
            if (strict && (c.word & 0x80000000)) continue;
            Bytes buffer = lengthWord(c.word);
            auto result = strict ? ControlFraming::takeNextPlainFrameText(buffer, c.limit) : lenient(buffer, c.limit);
            SCOPED_TRACE(std::string(c.what) + (strict ? " strict" : " lenient"));
            if (c.refused) {
                expectWireError(result, -10, c.description);
            } else {
                EXPECT_EQ(taken(result), std::nullopt);
            }
            EXPECT_EQ(buffer, lengthWord(c.word));
        }
    }
    Bytes full = plainFrame(std::string(65536, ' '));
    EXPECT_TRUE(ControlFraming::takeNextPlainFrameText(full, 65536).value());
}

TEST_F(ControlFramingTest, StrictDecoderRefusesSealedFramesAsTooLarge) {
    Bytes buffer = sealed("", 1);
    expectWireError(ControlFraming::takeNextPlainFrameText(buffer, ControlFraming::defaultMaxFrameBytes), -10,
                    "Control frame size invalid (2147483669 bytes, limit 134217728)");
}

TEST_F(ControlFramingTest, PlainFrameRefusedAtOnceWhenSealingIsRequired) {
    Bytes buffer = lengthWord(500);
    expectWireError(lenient(buffer, 65536, true), -11,
                    "Plaintext control frame rejected: session negotiated Control AEAD v2");
    Bytes sealedFrame = sealed("{}", 1);
    EXPECT_TRUE(lenient(sealedFrame, 65536, true).value());
}

TEST_F(ControlFramingTest, SealedFrameWithoutKey) {
    Bytes buffer = sealed("{}", 1);
    buffer.pop_back();
    EXPECT_EQ(taken(ControlFraming::takeNextFrameText(buffer, {.maxFrameBytes = 65536, .isHostToClient = true})),
              std::nullopt);
    buffer = sealed("{}", 1);
    expectWireError(ControlFraming::takeNextFrameText(buffer, {.maxFrameBytes = 65536, .isHostToClient = true}), -12,
                    "Encrypted control frame received without a session key");
    EXPECT_EQ(buffer, sealed("{}", 1));
}

TEST_F(ControlFramingTest, ShortSealedBodyRefusedOnceComplete) {
    Bytes buffer = lengthWord(0x80000000 | 20);
    buffer.resize(23, 0);
    EXPECT_EQ(taken(lenient(buffer)), std::nullopt);
    buffer.push_back(0);
    expectWireError(lenient(buffer), -13, "Encrypted control frame too short (20 bytes)");
    EXPECT_EQ(buffer.size(), 24u);

    Bytes empty = sealed("", 3);
    EXPECT_EQ(empty.size(), 25u);
    EXPECT_EQ(taken(lenient(empty)), "");
}

TEST_F(ControlFramingTest, FrameThatFailsToOpenStaysBuffered) {
    struct Case {
        const char* what;
        size_t at;  // byte to flip, or 0 for "received with the other direction"
    };
    for (const Case& c : {Case{"other direction", 0}, Case{"sequence altered", 7}, Case{"epoch altered", 8},
                          Case{"ciphertext altered", 9}, Case{"tag altered", 26}}) {
        Bytes buffer = sealed("{\"k\":1}", 5);
        if (c.at) buffer[c.at] ^= 0x01;
        const Bytes before = buffer;
        bool checked = false;
        auto result = lenient(
            buffer, 65536, false, [&](uint8_t, uint32_t) { return checked = true; }, c.at != 0);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().cause, (decltype(result.error().cause){PairingCryptoError::authenticationFailure}))
            << c.what;
        EXPECT_FALSE(checked) << c.what << ": a forged frame must not reach the replay check";
        EXPECT_EQ(buffer, before) << c.what;
    }
}

TEST_F(ControlFramingTest, SequenceCheckSeesEpochThenSequenceAndMayRefuse) {
    std::vector<std::pair<uint8_t, uint32_t>> seen;
    auto check = [&](uint8_t epoch, uint32_t sequence) {
        seen.emplace_back(epoch, sequence);
        return sequence != 7;
    };
    Bytes buffer = sealed("{}", 6, 2);
    const Bytes replay = sealed("{}", 7, 2);
    buffer.insert(buffer.end(), replay.begin(), replay.end());
    EXPECT_TRUE(lenient(buffer, 65536, true, check).value());
    expectWireError(lenient(buffer, 65536, true, check), -14, "Replayed control frame (epoch 2, sequence 7)");
    EXPECT_EQ(buffer, replay);
    EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, uint32_t>>{{2, 6}, {2, 7}}));
}

// Encoders refuse a body whose length word would carry the sealed flag. The
// input is a reserved but untouched address range, so no memory is used.
TEST_F(ControlFramingTest, EncodersRefuseBodiesBeyond31Bits) {
    const size_t size = 0x80000000;
    void* range = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(range, MAP_FAILED);
    const auto* bytes = static_cast<const uint8_t*>(range);
    auto plain = ControlFraming::encodePlainPayload(std::string_view(static_cast<const char*>(range), size));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().description(), "Control frame size invalid (2147483648 bytes, limit 2147483647)");
    auto sealedTooLong =
        ControlFraming::encodeEncryptedPayload(ByteView(bytes, 0x7FFFFFFF - 20), crypto, {.sequence = 1, .epoch = 1});
    ASSERT_FALSE(sealedTooLong);
    EXPECT_EQ(sealedTooLong.error().wire()->code, -10);
    munmap(range, size);
}

}  // namespace
}  // namespace control_framing_test
}  // namespace orvane
